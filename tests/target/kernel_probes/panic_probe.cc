// Linked into a test build of the kernel: stops it with a panic once static
// construction reaches the default initialisers.
#include "panic.h"

[[gnu::constructor]] static void panic_probe()
{
  panic("probe: stopping the kernel on purpose");
}
