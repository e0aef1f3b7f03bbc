#pragma once
// The steps of the debugger's entry that differ by architecture.

#include "trap_state.h"
#include "types.h"

namespace Kmon_arch {
// Masks interrupts and this core's timer; leave unmasks the timer again
// (the entry path restores the interrupt state).
void enter(unsigned cpu);
void leave(unsigned cpu);
// A key that names no command in short mode: swallowed (1).
[[nodiscard]] int unknown_key(int key);
}

extern "C" {
// Calls fn(ts, cpu) with the stack pointer at `stack`.
Mword kmon_call_on_stack(Trap_state *ts, unsigned cpu, Address stack,
                         Mword (*fn)(Trap_state *ts, unsigned cpu));
// The stop request's entry: a frame of the caller's state with the entry
// code 0xcc000003, then the debugger.
void kernel_debug_ipi_entry();
}
