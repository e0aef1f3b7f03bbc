// The per-CPU work of every timer tick.

#include "dispatch_hooks.h"
#include "rcupdate.h"
#include "ready_queue.h"
#include "thread.h"
#include "timeout.h"

void Dispatch_hooks::cpu_tick_work(unsigned cpu)
{
  // A context that waits on its CPU without being ready leaves the CPU
  // idle: the tick is the idle context's.
  Context *const c = current();
  Context *const owner = (c->state(false) & Thread_ready_mask) ? c : Context::kernel_context(cpu);
  static_cast<Thread *>(owner)->add_consumed_time(1000);
  bool resched = Rcu::do_pending_work(cpu);
  resched |= Timeout_q::timeout_q.cpu(cpu).do_timeouts();
  // Never from an interrupt window of the scheduler itself.
  if (resched && !Sched_context::rq.cpu(cpu).schedule_in_progress)
    current()->schedule();
}
