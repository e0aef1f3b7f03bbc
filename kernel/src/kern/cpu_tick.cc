// The per-CPU work of every timer tick.

#include "dispatch_hooks.h"
#include "rcupdate.h"
#include "ready_queue.h"
#include "thread.h"
#include "timeout.h"

void Dispatch_hooks::cpu_tick_work(unsigned cpu)
{
  current_thread()->add_consumed_time(1000);
  bool resched = Rcu::do_pending_work(cpu);
  resched |= Timeout_q::timeout_q.cpu(cpu).do_timeouts();
  // Never from an interrupt window of the scheduler itself.
  if (resched && !Sched_context::rq.cpu(cpu).schedule_in_progress)
    current()->schedule();
}
