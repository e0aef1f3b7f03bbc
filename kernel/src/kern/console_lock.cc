/*
 * Serialises console output between CPUs through one owner word that holds a CPU id. console_lock
 * masks interrupts, then takes the word or notes that this CPU already has it; its flags tell
 * console_unlock what to undo, so nested pairs must unwind in reverse order.
 */
#include "console_lock.h"

#include "proc.h"

namespace {
constexpr Mword Free = ~Mword(0);
// The owning CPU's physical id, Free when nobody holds it.
Mword console_owner = Free;
}

Mword console_lock()
{
  Proc::Status const s = Proc::cli_fiq_save();
  Mword flags = ((s & Proc::Irq_disabled) ? Mword(Console_irqs_were_off) : 0)
                | ((s & Proc::Fiq_disabled) ? Mword(Console_fiqs_were_off) : 0);
  Mword const me = Proc::cpu_phys_id();
  // A relaxed read is enough: only this CPU ever stores its own id.
  if (__atomic_load_n(&console_owner, __ATOMIC_RELAXED) == me)
    return flags | Console_lock_was_held;

  for (;;)
    {
      while (__atomic_load_n(&console_owner, __ATOMIC_RELAXED) != Free)
        Proc::pause();
      Mword expected = Free;
      if (__atomic_compare_exchange_n(&console_owner, &expected, me, false,
                                      __ATOMIC_RELAXED, __ATOMIC_RELAXED))
        break;
    }
  // The exchange is relaxed, so this barrier keeps the protected accesses after it.
  Proc::dmb();
  return flags;
}

void console_unlock(Mword flags)
{
  // A nested unlock leaves the word to the outermost holder.
  if (!(flags & Console_lock_was_held))
    {
      Proc::dmb();
      __atomic_store_n(&console_owner, Free, __ATOMIC_RELAXED);
    }
  Proc::sti_fiq_restore(((flags & Console_irqs_were_off) ? Proc::Irq_disabled : 0)
                        | ((flags & Console_fiqs_were_off) ? Proc::Fiq_disabled : 0));
  Proc::dsb();
}

void console_lock_break()
{
  Mword me = Proc::cpu_phys_id();
  // The exchange fails harmlessly when another CPU owns the lock.
  __atomic_compare_exchange_n(&console_owner, &me, Free, false,
                              __ATOMIC_RELEASE, __ATOMIC_RELAXED);
}
