/*
 * Prints a trap state to the console through Trap_dump, which gets the kernel image's address
 * range, a word reader and an output callback.
 */
#include "trap_dump.h"

#include "kstdio.h"

extern "C" char _kernel_image_end[];

void dump_exception(Trap_state const *ts)
{
  constexpr Address Kernel_image_start = 0xf0000000;
  Trap_dump dump(Kernel_image_start, reinterpret_cast<Address>(_kernel_image_end),
                 [](Address a) { return *reinterpret_cast<Mword const volatile *>(a); });
  dump.print(*ts, [](void *, char const *text) { putstr(text); }, nullptr);
}
