#pragma once
// The calling thread's UTCB and its thread-ID registers.

#include <stdint.h>

#include "qk/msgtag.h"
#include "qk/utcb.h"

namespace Qk {

// The kernel keeps the UTCB's user address in TPIDRURW.
inline Utcb *utcb()
{
  uint32_t v;
  asm volatile("mrc p15, 0, %0, c13, c0, 2" : "=r"(v));
  return reinterpret_cast<Utcb *>(v);
}

// The same address, from the system-call page's routine at 0xffffff00.
inline Utcb *utcb_from_syscall_page()
{
  register uint32_t r0 asm("r0");
  asm volatile("mov lr, pc\n\t"
               "mvn pc, #0xff"         // branch to 0xffffff00
               : "=r"(r0) : : "lr", "memory");
  return reinterpret_cast<Utcb *>(r0);
}

inline uint32_t tpidruro()
{
  uint32_t v;
  asm volatile("mrc p15, 0, %0, c13, c0, 3" : "=r"(v));
  return v;
}

// The routine at 0xffffff80 sets TPIDRURO through a thread invocation of
// the caller itself (it uses MR0 and MR1 and the caller's stack); the
// answer is the invocation's result tag.
inline qk_msgtag_t set_tpidruro(uint32_t value)
{
  register uint32_t r0 asm("r0") = value;
  asm volatile("mov lr, pc\n\t"
               "mvn pc, #0x7f"         // branch to 0xffffff80
               : "+r"(r0) : : "r1", "r2", "r3", "r12", "lr", "memory", "cc");
  return qk_msgtag_t(r0);
}

} // namespace Qk
