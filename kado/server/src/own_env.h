#pragma once
// The root task's own environment: only log, factory and scheduler are set.

#include "qk/program_env.h"

namespace Kado {

[[nodiscard]] Program_env const &env();
// Fills the own record and points the environment at it.
void init_env();

}
