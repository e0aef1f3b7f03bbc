#pragma once
// The console lock: keeps the formatted output of one CPU together. It is
// recursive per CPU and keeps IRQ and FIQ masked while held.

#include "types.h"

enum Console_lock_flags : Mword
{
  Console_irqs_were_off = 0x1,
  Console_lock_was_held = 0x2,
  Console_fiqs_were_off = 0x4,
};

// Takes the lock; the flags to hand to `console_unlock`.
[[nodiscard]] Mword console_lock();
void console_unlock(Mword flags);
// Frees the lock if this CPU holds it (panic and debugger paths).
void console_lock_break();
