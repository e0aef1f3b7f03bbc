/*
 * Gives the boot code access to the ARM system registers and to the processor mode it runs in, one
 * small static function per register or operation. No state is kept here, but the CP15 functions
 * need a privileged mode. Ordering is left to the caller through the barrier functions, except
 * that writing sctlr brings its own isb.
 */
#pragma once
// The boot CPU's identification, control and cache-maintenance registers.

#include <stdint.h>

class Cpu final
{
public:
  enum : uint32_t
  {
    Mode_mask = 0x1f,
    Mode_svc = 0x13,
    Mode_hyp = 0x1a,
  };

// Being volatile, the asm reads the register on each call, even where the compiler sees two
// identical reads.
#define QK_CP15_READ(name, op1, crn, crm, op2)                           \
  [[nodiscard]] static uint32_t name()                                   \
  {                                                                      \
    uint32_t v;                                                          \
    asm volatile("mrc p15, " #op1 ", %0, " #crn ", " #crm ", " #op2 : "=r"(v)); \
    return v;                                                            \
  }

  QK_CP15_READ(midr, 0, c0, c0, 0)
  QK_CP15_READ(ctr, 0, c0, c0, 1)
  QK_CP15_READ(tcmtr, 0, c0, c0, 2)
  QK_CP15_READ(tlbtr, 0, c0, c0, 3)
  QK_CP15_READ(mpidr, 0, c0, c0, 5)
  QK_CP15_READ(revidr, 0, c0, c0, 6)
  QK_CP15_READ(id_pfr0, 0, c0, c1, 0)
  QK_CP15_READ(id_pfr1, 0, c0, c1, 1)
  QK_CP15_READ(id_dfr0, 0, c0, c1, 2)
  QK_CP15_READ(id_afr0, 0, c0, c1, 3)
  QK_CP15_READ(id_mmfr0, 0, c0, c1, 4)
  QK_CP15_READ(id_mmfr1, 0, c0, c1, 5)
  QK_CP15_READ(id_mmfr2, 0, c0, c1, 6)
  QK_CP15_READ(id_mmfr3, 0, c0, c1, 7)
  QK_CP15_READ(id_isar0, 0, c0, c2, 0)
  QK_CP15_READ(id_isar1, 0, c0, c2, 1)
  QK_CP15_READ(id_isar2, 0, c0, c2, 2)
  QK_CP15_READ(id_isar3, 0, c0, c2, 3)
  QK_CP15_READ(id_isar4, 0, c0, c2, 4)
  QK_CP15_READ(id_isar5, 0, c0, c2, 5)
  QK_CP15_READ(sctlr, 0, c1, c0, 0)
#undef QK_CP15_READ

  static void sctlr(uint32_t v)
  { asm volatile("mcr p15, 0, %0, c1, c0, 0; isb" : : "r"(v) : "memory"); }

  [[nodiscard]] static uint32_t cpsr()
  {
    uint32_t v;
    asm volatile("mrs %0, cpsr" : "=r"(v));
    return v;
  }

  // A CPSR of 0x1da masks to 0x1a and counts as HYP; 0x1d3 masks to 0x13, which is SVC.
  [[nodiscard]] static bool in_hyp_mode() { return (cpsr() & Mode_mask) == Mode_hyp; }

  static void dsb() { asm volatile("dsb" : : : "memory"); }
  static void dmb() { asm volatile("dmb" : : : "memory"); }
  static void isb() { asm volatile("isb" : : : "memory"); }

  // Writes the line holding addr back to memory; the caller needs a dsb() before relying on it.
  static void clean_dcache_line(uintptr_t addr)
  { asm volatile("mcr p15, 0, %0, c7, c10, 1" : : "r"(addr) : "memory"); }
  // Drops the line without writing it back, so unwritten neighbouring data in the same line is
  // lost too.
  static void inv_dcache_line(uintptr_t addr)
  { asm volatile("mcr p15, 0, %0, c7, c6, 1" : : "r"(addr) : "memory"); }

  // Leaves HYP mode for SVC mode with asynchronous aborts masked, keeping
  // the stack pointer (crt0.S).
  static void leave_hyp() { cpu_leave_hyp(); }

private:
  // The asm label binds this declaration to the unmangled assembly symbol.
  static void cpu_leave_hyp() asm("cpu_leave_hyp");
};
