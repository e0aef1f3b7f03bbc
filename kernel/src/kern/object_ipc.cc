// The IPC that kernel objects start for their callers: the receive phase of
// objects that only receive, and the gate's forwarding with its wait for a
// binding. These are the IPC path's answers to the object layer's hooks.

#include "ipc_gate.h"
#include "ipc_timeout.h"
#include "kobject_hooks.h"
#include "prio_list.h"
#include "qk/msgtag.h"
#include "qk/utcb.h"
#include "spin_lock.h"
#include "thread_object.h"

void Kobject_hooks::receive(Trap_state *f, Qk::Utcb *, bool open_wait)
{
  Thread *const t = current_thread();
  // A closed wait on the caller itself: nobody can send, the timeout ends it.
  t->do_ipc(qk_msgtag_t(f->r[0]), 0, nullptr, true, open_wait ? nullptr : t, f->r[3], f, 0);
}

void Ipc_gate::forward(Thread_object *partner, Mword label, Mword dst, Trap_state *f,
                       Qk::Utcb *)
{
  // The label carries the rights bits of the invoking capability.
  current_thread()->ipc_by_dst(partner, label, dst, Unsigned8(label & 3), f);
}

namespace {

// Senders waiting for a gate's binding, on their own kernel stacks. The
// gate keeps no list itself: waiters share a few queues picked by the
// gate's address, and each notes its gate.
struct Gate_waiter : Prio_list_elem
{
  Gate_waiter(Ipc_gate const *g, Thread *t) : gate(g), thread(t) {}
  ~Gate_waiter() = default;

  Ipc_gate const *gate;
  Thread *thread;
};

struct Gate_queue
{
  Spin_lock<Unsigned8> lock;
  Prio_list waiters;
};

constexpr unsigned Gate_queues = 16;
Gate_queue gate_queues[Gate_queues];

[[nodiscard]] Gate_queue &queue_of(Ipc_gate const *g)
{
  return gate_queues[(reinterpret_cast<Address>(g) / sizeof(Ipc_gate_ctl)) % Gate_queues];
}

// The first waiter for g, or null; under q's lock.
[[nodiscard]] Gate_waiter *first_waiter(Gate_queue const &q, Ipc_gate const *g)
{
  for (Prio_list_elem *e = q.waiters.first(); e; e = Prio_list::next(e))
    if (static_cast<Gate_waiter *>(e)->gate == g)
      return static_cast<Gate_waiter *>(e);
  return nullptr;
}

} // namespace

Mword Ipc_gate::wait_for_binding(Ipc_deadline const &d, Qk::Utcb *)
{
  Thread *const t = current_thread();
  Gate_waiter w(this, t);
  Gate_queue &q = queue_of(this);
  Ipc_timeout timeout;

  Proc::Status const s = q.lock.lock_save();
  // A bind since the caller looked needs no wait.
  if (thread())
    {
      q.lock.unlock_restore(s);
      return 0;
    }
  q.waiters.enqueue(&w, t->sched()->prio());
  t->state_change(~Mword(Thread_ready), Thread_send_wait);
  q.lock.unlock();

  if (d.kind == Ipc_deadline::At)
    timeout.arm(d.at);
  while (!(t->state() & Thread_ready))
    t->schedule();
  timeout.dequeue();
  Mword const st = t->state();
  t->state_del(Thread_send_wait | Thread_timeout);

  // A wake by a bind dequeued the waiter; a cancel or the timeout did not.
  q.lock.lock();
  bool const still_queued = w.in_list();
  if (still_queued)
    q.waiters.dequeue(&w);
  q.lock.unlock_restore(s);
  return still_queued && (st & Thread_timeout) ? Mword(Qk::Ipc_send_timeout) : 0;
}

void Ipc_gate::wake_waiters()
{
  Gate_queue &q = queue_of(this);
  for (;;)
    {
      Proc::Status const s = q.lock.lock_save();
      Gate_waiter *const w = first_waiter(q, this);
      if (!w)
        {
          q.lock.unlock_restore(s);
          return;
        }
      q.waiters.dequeue(w);
      Thread *const t = w->thread;
      bool const local = t->home_cpu() == current_cpu();
      // The waiter cannot return before it is ready: on another CPU it
      // learns so only through its pending masks.
      if (!local)
        t->xcpu_state_change(~Mword(0), Thread_ready);
      q.lock.unlock();
      if (local)
        t->activate();
      Proc::sti_restore(s);
    }
}
