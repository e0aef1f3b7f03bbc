#pragma once
// The ARM generic timer of the running CPU: its counter and virtual timer,
// reached through CP15.

#include "types.h"

class Generic_timer final
{
public:
  // Counter frequency in Hz (CNTFRQ).
  [[nodiscard]] static Mword frequency()
  {
    Mword v;
    asm volatile("mrc p15, 0, %0, c14, c0, 0" : "=r"(v));
    return v;
  }

  // Virtual counter (CNTVCT).
  [[nodiscard]] static Unsigned64 counter()
  {
    Mword lo, hi;
    asm volatile("isb \n mrrc p15, 1, %0, %1, c14" : "=r"(lo), "=r"(hi) : : "memory");
    return (Unsigned64(hi) << 32) | lo;
  }

  // Virtual timer compare value (CNTV_CVAL).
  [[nodiscard]] static Unsigned64 compare()
  {
    Mword lo, hi;
    asm volatile("mrrc p15, 3, %0, %1, c14" : "=r"(lo), "=r"(hi));
    return (Unsigned64(hi) << 32) | lo;
  }

  static void set_compare(Unsigned64 v)
  {
    asm volatile("mcrr p15, 3, %0, %1, c14 \n isb"
                 : : "r"(Mword(v)), "r"(Mword(v >> 32)) : "memory");
  }

  // Virtual timer control (CNTV_CTL): bit 0 enable, bit 1 interrupt masked.
  static void set_control(Mword v)
  { asm volatile("mcr p15, 0, %0, c14, c3, 1 \n isb" : : "r"(v) : "memory"); }

  // Kernel control (CNTKCTL): which counters and timers user mode may use.
  static void set_kernel_control(Mword v)
  { asm volatile("mcr p15, 0, %0, c14, c1, 0 \n isb" : : "r"(v) : "memory"); }
};
