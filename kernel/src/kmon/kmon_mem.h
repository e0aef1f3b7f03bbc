#pragma once
// Reading the memory of an address space from the debugger.

#include <stddef.h>

#include "types.h"

namespace Kmon {

// An address space as the debugger names it: the kernel's, physical
// memory, or a task's Mem_space.
using Space = Address;
inline constexpr Space Kernel_space = 0;
inline constexpr Space Phys_space = 1;

struct Position
{
  Space space;
  Address addr;
};

// 0, or -1 when the address has no translation the debugger can read
// through; the count bytes are read from the one translated address.
[[nodiscard]] int peek_task(Space space, Address addr, void *dst, size_t count);
// "kernel", "physical" or "task D:<id>" (written into buf).
char const *space_name(Space space, char *buf, size_t size);

}
