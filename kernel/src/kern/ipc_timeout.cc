/*
 * Turns timeout words into deadlines and ends IPC waits that run past them. arm records the
 * queueing CPU and makes the timeout its owner's armed one; dequeue undoes both, on that same CPU.
 * When the deadline passes first, expired makes the owner ready.
 */
#include "ipc_timeout.h"

#include "context.h"
#include "panic.h"
#include "ready_queue.h"

Ipc_timeout::Remote_dequeue Ipc_timeout::remote_dequeue = nullptr;

Ipc_deadline Ipc_deadline::of(Qk::Timeout t, Unsigned64 now, Qk::Utcb const *utcb)
{
  if (t.raw == Qk::Timeout::Never)
    return { Forever, 0 };

  if (t.is_absolute())
    {
      // The low half is in br[i], the high half in br[i + 1]: 0x10 and 1 give 0x100000010.
      unsigned const i = t.abs_br();
      Unsigned64 const at = utcb->br[i] | (Unsigned64(utcb->br[i + 1]) << 32);
      if (!at)
        return { No_wait, 0 };
      return { At, at };
    }

  // A zero mantissa is no wait for every exponent, 0x400 among them.
  Unsigned64 const us = t.microseconds();
  if (!us)
    return { No_wait, 0 };
  // With now at 1000, a timeout of 500 microseconds ends at 1500.
  return { At, now + us };
}

Ipc_timeout::~Ipc_timeout()
{
  dequeue();
}

Context *Ipc_timeout::owner() const
{
  return Context::of(this);
}

void Ipc_timeout::arm(Unsigned64 deadline)
{
  Context *o = owner();
  Timeout const *const _timeout = o->armed_timeout();
  assert(!_timeout);
  assert(!is_set());
  unsigned const cpu = o->cpu();
  assert(cpu == current_cpu());
  _cpu = cpu;
  o->set_armed_timeout(this);
  set(deadline, cpu);
}

void Ipc_timeout::move_here()
{
  _cpu = current_cpu();
  if (!is_set())
    set(wakeup(), _cpu);
}

void Ipc_timeout::dequeue()
{
  // A queued timeout is removed only by its own CPU, where the repeated call takes the local path
  // below. An unqueued one needs no request.
  if (is_set() && _cpu != current_cpu())
    {
      if (!remote_dequeue)
        panic("IPC timeout %p of CPU %u dequeued on CPU %u without cross-CPU requests",
              static_cast<void *>(this), _cpu, current_cpu());
      remote_dequeue(this, _cpu);
      return;
    }
  reset();
  Context *o = owner();
  if (o->armed_timeout() == this)
    o->set_armed_timeout(nullptr);
}

void Ipc_timeout::dequeue_armed(Context *c)
{
  if (Timeout *t = c->armed_timeout())
    static_cast<Ipc_timeout *>(t)->dequeue();
}

bool Ipc_timeout::expired()
{
  Context *o = owner();
  Mword const st = o->state();
  if (!(st & Thread_ipc_mask) || (st & Thread_rcv_in_progress))
    return false;

  o->state_add(Thread_timeout | Thread_ready);
  Ready_queue_fp &q = Sched_context::rq.current();
  Sched_context *const s = o->sched();
  q.enqueue(s);

  // An equal priority still preempts; only a strictly higher one, of the queue's current context
  // or the running thread, gives false.
  Sched_context const *const cs = q.current_sched();
  Sched_context const *const rs = current()->sched();
  return !(cs && cs->prio() > s->prio()) && !(rs && rs->prio() > s->prio());
}
