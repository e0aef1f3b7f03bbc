#pragma once
// The invocation of a capability: the system-call entry at 0xfffffff4.

#include <stdint.h>

#include "qk/msgtag.h"
#include "qk/syscall.h"

namespace Qk {

struct Invoke_result
{
  qk_msgtag_t tag;  // the result tag
  uint32_t label;   // the sender's label when a message was received
};

// Tag in r0, destination word in r2, timeouts in r3 and label in r4; the
// kernel answers in r0 and r4 and returns to the address in LR. r1 and r12
// are left to the kernel.
inline Invoke_result invoke(qk_msgtag_t tag, uint32_t dest, uint32_t timeouts,
                            uint32_t label = 0)
{
  register uint32_t r0 asm("r0") = tag.raw;
  register uint32_t r2 asm("r2") = dest;
  register uint32_t r3 asm("r3") = timeouts;
  register uint32_t r4 asm("r4") = label;
  asm volatile("mov lr, pc\n\t"
               "mvn pc, #0xb"          // branch to 0xfffffff4
               : "+r"(r0), "+r"(r4)
               : "r"(r2), "r"(r3)
               : "r1", "r12", "lr", "memory", "cc");
  return { qk_msgtag_t(r0), r4 };
}

} // namespace Qk
