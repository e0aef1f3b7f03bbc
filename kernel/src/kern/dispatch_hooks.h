#pragma once
// Work that the timer tick and the per-core interrupt dispatch hand on to
// layers built above them; the layer that owns the work defines each hook.

namespace Dispatch_hooks {

// The per-CPU tick work: time accounting of the running context, the RCU
// check, the timeout walk and, when they ask for it, the scheduler.
void cpu_tick_work(unsigned cpu);

// CPU 0's tick saw a key that the serial escape must see: the debugger.
void serial_escape();

// Mailbox-0 messages of another CPU: 0 run the CPU-call queue, 1 the
// pending list and request queue, 2 stop for the debugger.
void ipi_cpu_call(unsigned cpu);
void ipi_request(unsigned cpu);
void ipi_debugger_stop(unsigned cpu);

}
