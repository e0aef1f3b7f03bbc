// Linked into a test build of the kernel: jumps to a kernel address that
// nothing maps once static construction reaches the default initialisers.
#include "types.h"

[[gnu::constructor]] static void prefetch_probe()
{
  // Below the device window, never mapped.
  constexpr Address Unmapped = 0xe0000000;
  reinterpret_cast<void (*)()>(Unmapped)();
}
