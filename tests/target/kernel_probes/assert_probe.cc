// Linked into a test build of the kernel: fails an assertion once static
// construction reaches the default initialisers.
#include "panic.h"

static volatile int probe_value = 1;

[[gnu::constructor]] static void assert_probe()
{
  assert(probe_value == 0);
}
