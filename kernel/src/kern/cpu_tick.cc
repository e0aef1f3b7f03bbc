// The per-CPU work of every timer tick.

#include "dispatch_hooks.h"
#include "rcupdate.h"
#include "timeout.h"

// The scheduler (not there yet) takes the reschedule requests of both.
void Dispatch_hooks::cpu_tick_work(unsigned cpu)
{
  (void)Rcu::do_pending_work(cpu);
  (void)Timeout_q::timeout_q.cpu(cpu).do_timeouts();
}
