// IRQ objects and semaphores meet real threads here. An IRQ's message is
// taken on the thread's home CPU: at once when the thread waits for it (an
// open receive, or a closed one from that IRQ), else the IRQ waits in the
// thread's sender list like any sender until the thread next receives.

#include "thread.h"

#include "cpu_lock.h"
#include "ksemaphore.h"
#include "panic.h"
#include "proc.h"
#include "qk/msgtag.h"
#include "thread_object.h"

namespace {

Irq_thread *invoking_thread()
{
  return current_thread();
}

Irq_thread *thread_of(Kobject_iface *o)
{
  return kobject_cast<Thread>(o);
}

// An IRQ invoked with a receive flag: the caller waits for that IRQ's
// message, or for anything with the open-wait flag.
void irq_receive(Trap_state *f, Qk::Utcb *, Irq_sender *irq, bool open_wait)
{
  current_thread()->do_ipc(qk_msgtag_t(f->r[0]), 0, nullptr, true, open_wait ? nullptr : irq,
                           f->r[3], f, 0);
}

} // namespace

Irq_thread *(*Irq_thread::current)() = invoking_thread;
Irq_thread *(*Irq_thread::of_kobject)(Kobject_iface *) = thread_of;
void (*Irq_sender::receive_phase)(Trap_state *, Qk::Utcb *, Irq_sender *, bool) = irq_receive;

void Thread::deliver_irq(Irq_sender *irq)
{
  Proc::Status const s = Proc::cli_save();
  // Without an online home, the request runs here under that home's
  // pending-list lock, so that deliveries from two CPUs never meet.
  if (home_cpu() == current_cpu())
    deliver_irq_here(irq);
  // A request still on its way carries this message already.
  else if (!irq->delivery_drq()->queued())
    (void)drq(irq->delivery_drq(), handle_irq_delivery, reinterpret_cast<Mword>(irq),
              Drq::No_wait);
  Proc::sti_restore(s);
}

unsigned Thread::handle_irq_delivery(Drq *, Context *target, Mword arg)
{
  static_cast<Thread *>(target)->deliver_irq_here(reinterpret_cast<Irq_sender *>(arg));
  // The record belongs to the IRQ: nobody waits for an answer.
  return Drq::No_answer;
}

void Thread::deliver_irq_here(Irq_sender *irq)
{
  assert(cpu_lock.test());
  Sender *const s = irq;
  bool const waits_for_it = (state() & Thread_ipc_mask) == Thread_rcv_wait
                            && (_partner ? _partner == s : _sender_list.empty());
  if (waits_for_it)
    // The IRQ hands over its label through take_irq_message.
    irq->ipc_send_msg(this, !_partner);
  else if (vcpu_event_upcall(this, irq))
    // Into the vCPU state area's IPC block, which the upcall made the
    // receive frame.
    irq->ipc_send_msg(this, false);
  else
    {
      irq->sender_enqueue(&_sender_list, sched()->prio());
      update_vcpu_senders_pending();
    }
}

void Thread::take_irq_message(Mword label)
{
  update_vcpu_senders_pending();
  Trap_state *const r = rcv_regs();
  r->r[0] = qk_msgtag_t().raw;
  r->r[4] = label;
  Ipc_timeout::dequeue_armed(this);
  state_change(~Mword(Thread_ipc_mask), Thread_ready);
  // A thread that took the message in its own receive runs already.
  if (this != current())
    activate();
}

bool Thread::remove_irq(Irq_sender *irq)
{
  auto const remove = [](Thread *t, void *arg) -> Mword {
    auto *const irq = static_cast<Irq_sender *>(arg);
    // A delivery from another CPU that has not run yet is a queued
    // message too.
    Drq_q &q = t->drq_q();
    Proc::Status const s = q.lock();
    bool const in_flight = q.dequeue(&irq->delivery_drq()->link);
    q.unlock(s);
    if (irq->in_sender_list() && irq->wait_queue() == t->sender_list())
      {
        irq->sender_dequeue(t->sender_list());
        t->update_vcpu_senders_pending();
        return true;
      }
    return in_flight;
  };
  Proc::Status const s = Proc::cli_save();
  bool const had = exec_on_home_cpu(remove, irq);
  Proc::sti_restore(s);
  return had;
}

Irq_base *Thread_object::irq_of(Kobject_iface *o)
{
  return kobject_cast<Irq>(o);
}

void Thread::set_sem_wait(bool on)
{
  _partner = on ? reinterpret_cast<Sender *>(Semaphore::Wait_marker) : nullptr;
}
