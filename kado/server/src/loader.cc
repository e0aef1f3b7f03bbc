#include "loader.h"

#include "debug.h"

namespace Kado {

void start_loader(Cmdline::Word, Cmdline::Word)
{
  // The program loader is not part of the root task yet.
  info.printf("no application loader: nothing is started\n");
}

}
