#pragma once
// The performance-monitor registers of the running CPU (CP15 c9).

#include "types.h"

class Pmu final
{
public:
#define PMU_REG(name, op2, crm)                                                 \
  [[nodiscard]] static Mword name()                                              \
  {                                                                              \
    Mword v;                                                                     \
    asm volatile("mrc p15, 0, %0, c9, " #crm ", " #op2 : "=r"(v));               \
    return v;                                                                    \
  }                                                                              \
  static void set_##name(Mword v)                                                \
  { asm volatile("mcr p15, 0, %0, c9, " #crm ", " #op2 : : "r"(v) : "memory"); }
  PMU_REG(pmcr, 0, c12)         // control: enable, resets, counter count
  PMU_REG(pmcntenset, 1, c12)   // counter enable set
  PMU_REG(pmselr, 5, c12)       // event counter selection
  PMU_REG(pmccntr, 0, c13)      // cycle counter
  PMU_REG(pmxevtyper, 1, c13)   // event type of the selected counter
  PMU_REG(pmxevcntr, 2, c13)    // value of the selected counter
  PMU_REG(pmuserenr, 0, c14)    // user-mode access
#undef PMU_REG
};
