#pragma once
// The stack pointer of the running code.

#include "types.h"

[[nodiscard]] inline Address stack_pointer()
{
  Address sp;
  asm volatile("mov %0, sp" : "=r"(sp));
  return sp;
}
