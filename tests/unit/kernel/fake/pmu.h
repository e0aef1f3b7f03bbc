/*
 * Keeps the monitor registers in static variables, where the selector written last decides which
 * event type and count the pmxev accessors reach. Values persist between tests.
 */
#pragma once
// Host stand-in for the performance monitors: four event counters and the
// cycle counter as variables, selected through PMSELR as on the CPU.

#include "types.h"

class Pmu final
{
public:
  static inline Mword pmcr_v = 0x41072000;
  static inline Mword pmcntenset_v = 0;
  static inline Mword pmselr_v = 0;
  static inline Mword pmccntr_v = 0;
  static inline Mword pmuserenr_v = 0;
  // One entry for each value that set_pmselr() lets through.
  static inline Mword evtype[32] = {};
  static inline Mword evcnt[32] = {};

  [[nodiscard]] static Mword pmcr() { return pmcr_v; }
  // Only the low eight bits can be written: 0x7 turns 0x41072000 into 0x41072007.
  static void set_pmcr(Mword v) { pmcr_v = (pmcr_v & ~Mword(0xff)) | (v & 0xff); }
  [[nodiscard]] static Mword pmcntenset() { return pmcntenset_v; }
  // Writing adds bits: 1 and then 2 leaves 3. Clearing takes an assignment to pmcntenset_v.
  static void set_pmcntenset(Mword v) { pmcntenset_v |= v; }
  [[nodiscard]] static Mword pmselr() { return pmselr_v; }
  static void set_pmselr(Mword v) { pmselr_v = v & 0x1f; }
  [[nodiscard]] static Mword pmccntr() { return pmccntr_v; }
  static void set_pmccntr(Mword v) { pmccntr_v = v; }
  [[nodiscard]] static Mword pmxevtyper() { return evtype[pmselr_v]; }
  static void set_pmxevtyper(Mword v) { evtype[pmselr_v] = v; }
  [[nodiscard]] static Mword pmxevcntr() { return evcnt[pmselr_v]; }
  static void set_pmxevcntr(Mword v) { evcnt[pmselr_v] = v; }
  [[nodiscard]] static Mword pmuserenr() { return pmuserenr_v; }
  static void set_pmuserenr(Mword v) { pmuserenr_v = v; }
};
