#pragma once
// The CP15 identification and control registers that the CPU set-up reads
// and writes.

#include "types.h"

class Cp15 final
{
public:
#define CP15_READ(name, op1, crn, crm, op2)                                     \
  [[nodiscard]] static Mword name()                                              \
  {                                                                              \
    Mword v;                                                                     \
    asm volatile("mrc p15, " #op1 ", %0, " #crn ", " #crm ", " #op2 : "=r"(v));  \
    return v;                                                                    \
  }
  CP15_READ(midr, 0, c0, c0, 0)       // main identification
  CP15_READ(mpidr, 0, c0, c0, 5)      // multiprocessor affinity
  CP15_READ(id_pfr0, 0, c0, c1, 0)    // processor features
  CP15_READ(id_pfr1, 0, c0, c1, 1)
  CP15_READ(id_dfr0, 0, c0, c1, 2)    // debug features
  CP15_READ(id_afr0, 0, c0, c1, 3)    // auxiliary features
  CP15_READ(id_mmfr0, 0, c0, c1, 4)   // memory-model features
  CP15_READ(id_mmfr1, 0, c0, c1, 5)
  CP15_READ(id_mmfr2, 0, c0, c1, 6)
  CP15_READ(id_mmfr3, 0, c0, c1, 7)
  CP15_READ(actlr, 0, c1, c0, 1)      // auxiliary control
#undef CP15_READ

  static void set_actlr(Mword v)
  { asm volatile("mcr p15, 0, %0, c1, c0, 1 \n isb" : : "r"(v) : "memory"); }

  // CPU extended control (64 bits) of the ARMv8 cores.
  [[nodiscard]] static Unsigned64 cpuectlr()
  {
    Mword lo, hi;
    asm volatile("mrrc p15, 1, %0, %1, c15" : "=r"(lo), "=r"(hi));
    return (Unsigned64(hi) << 32) | lo;
  }

  static void set_cpuectlr(Unsigned64 v)
  {
    asm volatile("mcrr p15, 1, %0, %1, c15 \n isb"
                 : : "r"(Mword(v)), "r"(Mword(v >> 32)) : "memory");
  }

  static void set_sctlr(Mword v)
  { asm volatile("mcr p15, 0, %0, c1, c0, 0 \n isb" : : "r"(v) : "memory"); }
};
