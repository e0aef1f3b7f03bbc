#pragma once
// The memory-operation call, reached by a branch to 0xfffffff0: r0 the
// operation, r1 to r3 its operands; the kernel answers in r3.

#include <stdint.h>

namespace Qk {

inline uint32_t mem_op(uint32_t op, uint32_t a, uint32_t b, uint32_t c = 0)
{
  register uint32_t r0 asm("r0") = op;
  register uint32_t r1 asm("r1") = a;
  register uint32_t r2 asm("r2") = b;
  register uint32_t r3 asm("r3") = c;
  asm volatile("mov lr, pc\n\t"
               "mvn pc, #0xf"
               : "+r"(r0), "+r"(r1), "+r"(r2), "+r"(r3)
               :
               : "r12", "lr", "memory", "cc");
  return r3;
}

} // namespace Qk
