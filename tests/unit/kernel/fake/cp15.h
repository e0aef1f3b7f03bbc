/*
 * Getters return static variables and setters overwrite them, so CPU set-up code can run on preset
 * values and be checked by what it wrote. The state is shared by the whole test program and
 * nothing here resets it; a test has to set what it relies on, counters included.
 */
#pragma once
// Host stand-in for the CP15 registers of the CPU set-up: variables that
// tests preset, with counters of the control-register writes.

#include "types.h"

class Cp15 final
{
public:
  static inline Mword midr_v = 0x410fd034;     // Cortex-A53 r0p4
  static inline Mword mpidr_v = 0x80000f00;
  static inline Mword id_pfr_v[2] = { 0x00001131, 0x00011011 };
  static inline Mword id_dfr0_v = 0x03010066;
  static inline Mword id_afr0_v = 0;
  static inline Mword id_mmfr_v[4] = { 0x10201105, 0x40000000, 0x01260000, 0x02102211 };
  static inline Mword actlr_v = 0;
  static inline Unsigned64 cpuectlr_v = 0;
  static inline Mword sctlr_v = 0;
  // Each call of the setter counts, even when the value stays the same, so a test can tell a
  // skipped write from a repeated one.
  static inline unsigned actlr_writes = 0;
  static inline unsigned cpuectlr_writes = 0;

  [[nodiscard]] static Mword midr() { return midr_v; }
  [[nodiscard]] static Mword mpidr() { return mpidr_v; }
  [[nodiscard]] static Mword id_pfr0() { return id_pfr_v[0]; }
  [[nodiscard]] static Mword id_pfr1() { return id_pfr_v[1]; }
  [[nodiscard]] static Mword id_dfr0() { return id_dfr0_v; }
  [[nodiscard]] static Mword id_afr0() { return id_afr0_v; }
  [[nodiscard]] static Mword id_mmfr0() { return id_mmfr_v[0]; }
  [[nodiscard]] static Mword id_mmfr1() { return id_mmfr_v[1]; }
  [[nodiscard]] static Mword id_mmfr2() { return id_mmfr_v[2]; }
  [[nodiscard]] static Mword id_mmfr3() { return id_mmfr_v[3]; }
  [[nodiscard]] static Mword actlr() { return actlr_v; }
  static void set_actlr(Mword v) { actlr_v = v; ++actlr_writes; }
  [[nodiscard]] static Unsigned64 cpuectlr() { return cpuectlr_v; }
  static void set_cpuectlr(Unsigned64 v) { cpuectlr_v = v; ++cpuectlr_writes; }
  // Neither counted nor readable through a getter; a test looks at sctlr_v itself.
  static void set_sctlr(Mword v) { sctlr_v = v; }
};
