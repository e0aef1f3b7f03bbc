// The IPC that kernel objects start for their callers: the receive phase of
// objects that only receive, and the gate's forwarding with its wait for a
// binding. These are the IPC path's answers to the object layer's hooks.

#include "ipc_gate.h"
#include "ipc_timeout.h"
#include "kobject_hooks.h"
#include "qk/msgtag.h"
#include "qk/utcb.h"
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

Mword Ipc_gate::wait_for_binding(Ipc_deadline const &d, Qk::Utcb *)
{
  Thread *const t = current_thread();
  Ipc_timeout timeout;

  Proc::Status const s = _wait_lock.lock_save();
  // A bind since the caller looked needs no wait.
  if (thread())
    {
      _wait_lock.unlock_restore(s);
      return 0;
    }
  t->sender_enqueue(&_wait_queue, t->sched()->prio());
  t->state_change(~Mword(Thread_ready), Thread_send_wait);
  _wait_lock.unlock();

  if (d.kind == Ipc_deadline::At)
    timeout.arm(d.at);
  while (!(t->state() & Thread_ready))
    t->schedule();
  timeout.dequeue();
  Mword const st = t->state();
  t->state_del(Thread_send_wait | Thread_timeout);

  // A wake by a bind dequeued the waiter; a cancel or the timeout did not.
  _wait_lock.lock();
  bool const still_queued = t->in_sender_list();
  if (still_queued)
    t->sender_dequeue(&_wait_queue);
  _wait_lock.unlock_restore(s);
  return still_queued && (st & Thread_timeout) ? Mword(Qk::Ipc_send_timeout) : 0;
}

void Ipc_gate::wake_waiters()
{
  for (;;)
    {
      Proc::Status const s = _wait_lock.lock_save();
      Prio_list_elem *const e = _wait_queue.first();
      if (!e)
        {
          _wait_lock.unlock_restore(s);
          return;
        }
      Thread *const t = static_cast<Thread *>(Sender::of(e));
      t->sender_dequeue(&_wait_queue);
      bool const local = t->home_cpu() == current_cpu();
      // The waiter cannot return before it is ready: on another CPU it
      // learns so only through its pending masks.
      if (!local)
        t->xcpu_state_change(~Mword(0), Thread_ready);
      _wait_lock.unlock();
      if (local)
        t->activate();
      Proc::sti_restore(s);
    }
}
