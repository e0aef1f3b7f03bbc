#pragma once
// Processor state of the CPU running this code: interrupt masking, events,
// barriers.

#include "types.h"

namespace Proc {

// The saved interrupt state: the CPSR's I bit.
using Status = Mword;
inline constexpr Status Irq_disabled = 0x80;

inline void cli() { asm volatile("cpsid i" ::: "memory"); }
inline void sti() { asm volatile("cpsie i" ::: "memory"); }

[[nodiscard]] inline Status cli_save()
{
  Status s;
  asm volatile("mrs %0, cpsr \n cpsid i" : "=r"(s) : : "memory");
  return s & Irq_disabled;
}

inline void sti_restore(Status s)
{
  if (!(s & Irq_disabled))
    sti();
}

[[nodiscard]] inline bool interrupts()
{
  Mword s;
  asm volatile("mrs %0, cpsr" : "=r"(s));
  return !(s & Irq_disabled);
}

inline void pause() { asm volatile("yield" ::: "memory"); }
inline void wfe() { asm volatile("wfe" ::: "memory"); }
inline void sev() { asm volatile("sev" ::: "memory"); }
inline void dsb() { asm volatile("dsb ish" ::: "memory"); }
inline void dmb() { asm volatile("dmb ish" ::: "memory"); }
inline void isb() { asm volatile("isb" ::: "memory"); }

// Sleeps until the next interrupt or event.
inline void halt() { asm volatile("wfi" ::: "memory"); }

// Domain access control: 1 makes domain 0 a client and the others no access.
inline void set_dacr(Mword v) { asm volatile("mcr p15, 0, %0, c3, c0, 0 \n isb" : : "r"(v) : "memory"); }

// ---- Console lock and CPU identity ----

inline constexpr Status Fiq_disabled = 0x40;

// Masks IRQ and FIQ; the previous I and F bits.
[[nodiscard]] inline Status cli_fiq_save()
{
  Status s;
  asm volatile("mrs %0, cpsr \n cpsid if" : "=r"(s) : : "memory");
  return s & (Irq_disabled | Fiq_disabled);
}

inline void sti_fiq_restore(Status s)
{
  if (!(s & Fiq_disabled))
    asm volatile("cpsie f" ::: "memory");
  if (!(s & Irq_disabled))
    sti();
}

// This CPU's physical id: the MPIDR's affinity fields, bits 0-23.
[[nodiscard]] inline Mword cpu_phys_id()
{
  Mword v;
  asm volatile("mrc p15, 0, %0, c0, c0, 5" : "=r"(v));
  return v & 0xffffff;
}

// ---- end console lock and CPU identity ----

} // namespace Proc
