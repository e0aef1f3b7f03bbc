#pragma once
// The MP trampoline through which the application CPUs enter the kernel:
// its parameter block and its start-up lock.

#include "types.h"

namespace Mp_tramp {

struct Params
{
  Mword sctlr;
  Mword ttbr0;
  Mword dacr;
  Mword ttbcr;
  Mword prrr;
  Mword nmrr;
};

// Fills the parameter block that every application CPU loads.
void set_params(Params const &p);
// Kernel virtual address of the trampoline's entry.
[[nodiscard]] Address entry();
// Lets the next application CPU leave the trampoline's stack.
void release_startup_lock();

}
