#pragma once
// Host stand-in for the processor state: the interrupt flag is a variable
// that tests can read; events and barriers are compiler fences.

#include <functional>

#include "types.h"

namespace Proc {

using Status = Mword;
inline constexpr Status Irq_disabled = 0x80;

inline bool fake_irqs_enabled = true;

inline void cli() { fake_irqs_enabled = false; }
inline void sti() { fake_irqs_enabled = true; }

[[nodiscard]] inline Status cli_save()
{
  Status s = fake_irqs_enabled ? 0 : Irq_disabled;
  cli();
  return s;
}

inline void sti_restore(Status s)
{
  if (!(s & Irq_disabled))
    sti();
}

[[nodiscard]] inline bool interrupts() { return fake_irqs_enabled; }

inline void pause() { __atomic_signal_fence(__ATOMIC_SEQ_CST); }
inline void wfe() { __atomic_signal_fence(__ATOMIC_SEQ_CST); }
// What arrives while the CPU sleeps: tests run the interrupt handlers here.
inline std::function<void()> on_halt;
inline void halt()
{
  if (on_halt)
    on_halt();
}
// Run at each release of a spin lock: where another CPU can step in.
inline void (*on_sev)() = nullptr;
inline void sev()
{
  __atomic_signal_fence(__ATOMIC_SEQ_CST);
  if (on_sev)
    on_sev();
}
inline void dsb() { __atomic_thread_fence(__ATOMIC_SEQ_CST); }
inline void dmb() { __atomic_thread_fence(__ATOMIC_SEQ_CST); }
inline void isb() { __atomic_signal_fence(__ATOMIC_SEQ_CST); }

} // namespace Proc
