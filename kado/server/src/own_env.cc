/*
 * Keeps the environment record; init_env() must run before env(), whose pointer starts null.
 */
#include "own_env.h"

namespace Kado {

namespace {
Program_env own_env;
Program_env const *env_ptr;
}

Program_env const &env()
{ return *env_ptr; }

void init_env()
{
  own_env.log = 0x5000;
  own_env.factory = 0x2000;
  own_env.scheduler = 0x7000;
  env_ptr = &own_env;
}

}
