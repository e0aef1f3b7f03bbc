/*
 * Counts interrupts and triggers as ups and lets threads block until one arrives. A hit runs the
 * function chosen by switch_mode, which masks or acknowledges the pin and gives the up to the
 * first queued thread or else to the count. Messages enter through handle_op, and a down either
 * takes a count or queues its caller and sleeps in wait. _lock guards count and queue, so whoever
 * dequeues a waiter (a hit, destroy, or the waiter itself after a timeout or cancel) decides how
 * its down ends.
 */
#include "ksemaphore.h"

#include "context.h"
#include "cpu_lock.h"
#include "factory.h"
#include "ipc_timeout.h"
#include "kip_clock.h"
#include "kobject_helper.h"
#include "panic.h"
#include "proc.h"
#include "qk/utcb.h"

Kobject_typeinfo const Semaphore::typeinfo = Kobject_typeinfo::of<Semaphore, Irq>();

static_assert(sizeof(Semaphore) <= Irq::Slab_elem);

namespace {

constexpr qk_msgtag_t Failed{0, 0, 0, qk_msgtag_t::QK_TAG_ERROR};
constexpr Mword Wait_end = Thread_rcv_wait | Thread_cancel | Thread_timeout;

// A semaphore's destruction leaves its error in the waiter's UTCB.
[[nodiscard]] qk_msgtag_t down_result(Qk::Utcb const *u)
{
  return (u->error & 0xff) ? Failed : qk_msgtag_t();
}

[[gnu::constructor]] void register_semaphore()
{
  Factory::register_factory(Qk::Proto_semaphore, Semaphore::create);
}

} // namespace

Semaphore::Semaphore(Ram_quota *q) : Irq(hit_edge, q)
{
  set_unmasked(true);
}

Kobject *Semaphore::create(Ram_quota *q, Mem_space *, qk_msgtag_t, Qk::Utcb const *, Qk::Err *err)
{
  void *m = alloc_mem(q);
  if (!m)
    {
      *err = Qk::QK_ENOMEM;
      return nullptr;
    }
  return new (m) Semaphore(q);
}

void Semaphore::switch_mode(bool is_edge)
{
  _hit = is_edge ? hit_edge : hit_level;
}

// A waiter takes the up directly and the count stays as it was, so no other down can grab it
// before the woken thread runs. At Max_count a further up is dropped instead of overflowing.
Irq_thread *Semaphore::count_up(Smword *before)
{
  Irq_thread *woken = nullptr;
  // Both callers assert cpu_lock, so the plain lock is used here, not the saving form of down and
  // destroy.
  _lock.lock();
  *before = _count;
  if (Prio_list_elem *e = _queue.first())
    {
      woken = Irq_thread::of(e);
      woken->sender_dequeue(&_queue);
    }
  else if (_count < Max_count)
    ++_count;
  _lock.unlock();
  return woken;
}

// Edge: the pin is masked while two or more hits are untaken.
void Semaphore::hit_edge(Irq_base *b, void *)
{
  auto *const s = static_cast<Semaphore *>(b);
  assert(cpu_lock.test());
  Smword before;
  Irq_thread *const woken = s->count_up(&before);
  // The first hit finds 0, only acknowledges and leaves 1; the second finds 1, masks the pin and
  // leaves 2.
  if (before > 0)
    {
      (void)s->cas_unmasked(false);
      s->pin_mask_and_ack();
    }
  else
    s->pin_ack();
  if (woken)
    woken->irq_context()->activate();
}

// Level: every hit masks the pin until an unmask finds nothing counted.
void Semaphore::hit_level(Irq_base *b, void *)
{
  auto *const s = static_cast<Semaphore *>(b);
  assert(cpu_lock.test());
  // Masking comes before the up. Otherwise a consumer on another CPU could take the up and unmask
  // first, and the late mask would leave the pin closed with nothing counted.
  if (s->cas_unmasked(false))
    s->pin_mask_and_ack();
  else
    s->pin_ack();
  Smword before;
  Irq_thread *const woken = s->count_up(&before);
  if (woken)
    woken->irq_context()->activate();
}

void Semaphore::invoke(Mword dst, Mword rights, Trap_state *f, Qk::Utcb *utcb)
{
  Mword const rcv_timeout = f->r[3] & 0xffff;
  Kobject_helper_base::invoke_handler(dst, f, utcb,
                                      [&](qk_msgtag_t tag, Qk::Utcb const *, Qk::Utcb *) {
                                        return handle_op(rights, tag, utcb, rcv_timeout);
                                      });
}

qk_msgtag_t Semaphore::handle_op(Mword rights, qk_msgtag_t tag, Qk::Utcb *utcb, Mword rcv_timeout)
{
  int const label = tag.label();
  // Only the IRQ protocol accepts an empty message, as a trigger; past this check every other
  // label has a word in mr[0].
  if (label != Qk::Proto_irq && !tag.words())
    return error_tag(Qk::QK_EINVAL);

  if (label == Qk::Proto_irq)
    {
      Mword const op = tag.words() ? Qk::irq_op(utcb->mr[0]) : Qk::Irq_trigger;
      switch (op)
        {
        case Qk::Irq_trigger:
          hit();
          return Then_receive;
        case Qk::Irq_unmask:
        case Qk::Irq_unmask_alt:
          // While hits are still counted the request is ignored, though the answer is the same. In
          // level mode the pin thus stays masked until an unmask follows the down that took the
          // last count.
          if (__atomic_load_n(&_count, __ATOMIC_ACQUIRE) <= 0 && cas_unmasked(true))
            pin_unmask();
          return Then_receive;
        default:
          return error_tag(Qk::QK_ENOSYS);
        }
    }

  if (label != Qk::Proto_semaphore)
    return error_tag(Qk::QK_EBADPROTO);
  if (Qk::irq_op(utcb->mr[0]) != Qk::Semaphore_down)
    return error_tag(Qk::QK_ENOSYS);

  Irq_thread *const t = Irq_thread::current();
  if (!t)
    return error_tag(Qk::QK_EINVAL);
  return down(rights, t, rcv_timeout);
}

qk_msgtag_t Semaphore::down(Mword rights, Irq_thread *t, Mword rcv_timeout)
{
  if (!(rights & Qk::Cap_right_ctl))
    return error_tag(Qk::QK_EPERM);

  Qk::Utcb *const u = t->irq_utcb();
  Context *const c = t->irq_context();
  // destroy reports through this field and down_result reads it after the wait, so it is cleared
  // before the thread can be queued.
  u->error = 0;

  bool blocked = false;
  Proc::Status const s = _lock.lock_save();
  // A dying semaphore fails a down as its destruction fails the waiters,
  // and its count is not taken.
  if (!existence_lock.valid())
    u->error = Qk::Ipc_not_existent;
  else if (_count > 0)
    --_count;
  else
    {
      // The enqueue shares the locked section that found no count, so a hit on another CPU either
      // leaves a count seen above or finds this thread queued.
      t->set_sem_wait(true);
      c->state_change(~Mword(Thread_ready), Thread_rcv_wait);
      t->sender_enqueue(&_queue, c->sched()->prio());
      blocked = true;
    }
  Smword const now_count = _count;
  _lock.unlock_restore(s);

  // Counterpart of the masking in hit_edge: a down from 2 to 1 unmasks the pin, one from 3 to 2
  // does not. The copy taken under the lock is tested because _count may have moved on.
  if (now_count == 1 && edge() && cas_unmasked(true))
    pin_unmask();

  if (!blocked)
    return down_result(u);

  wait(t, rcv_timeout);

  Mword const st = c->state();
  if (!(st & Wait_end))
    return down_result(u);
  c->state_del(Wait_end);
  t->set_sem_wait(false);
  if (!(st & (Thread_cancel | Thread_timeout)))
    return down_result(u);

  // A hit that took the thread out of the queue first wins.
  Proc::Status const s2 = _lock.lock_save();
  // No longer queued means that a hit or destroy got here first, despite the timeout or cancel. A
  // hit's up is already spent on this thread, so reporting failure would lose it; down_result
  // tells the two cases apart.
  if (!t->wait_queue())
    {
      _lock.unlock_restore(s2);
      return down_result(u);
    }
  t->sender_dequeue(&_queue);
  // Cancel takes precedence when both bits are set.
  u->error = (st & Thread_cancel) ? Qk::Ipc_recv_canceled : Qk::Ipc_recv_timeout;
  _lock.unlock_restore(s2);
  return Failed;
}

void Semaphore::wait(Irq_thread *t, Mword rcv_timeout)
{
  Context *const c = t->irq_context();
  Unsigned64 const now = Kip_clock::now();
  Ipc_deadline const d = Ipc_deadline::of(Qk::Timeout{Unsigned16(rcv_timeout)}, now,
                                          t->irq_utcb());
  // Treated as a timeout that has already fired: the thread is made ready again without sleeping,
  // and down then dequeues it and reports the error.
  if (d.kind == Ipc_deadline::No_wait || (d.kind == Ipc_deadline::At && d.at <= now))
    {
      c->state_add(Thread_ready | Thread_timeout);
      return;
    }

  if (d.kind == Ipc_deadline::Forever)
    {
      while (!(c->state() & Thread_ready))
        c->schedule();
      return;
    }

  // On the waiting thread's own kernel stack; leaving the scope unqueues
  // it if it did not fire.
  Ipc_timeout timeout;
  assert(timeout.owner() == c);
  timeout.arm(d.at);
  while (!(c->state() & Thread_ready))
    c->schedule();
}

void Semaphore::destroy(Reap_list &reap)
{
  Irq::destroy(reap);
  for (;;)
    {
      // The lock is taken afresh for each waiter so that activate runs outside it; each round
      // therefore starts again at the head of the queue.
      Proc::Status const s = _lock.lock_save();
      Prio_list_elem *const e = _queue.first();
      if (!e)
        {
          _lock.unlock_restore(s);
          return;
        }
      Irq_thread *const w = Irq_thread::of(e);
      w->sender_dequeue(&_queue);
      // Written before the lock is dropped, so a waiter that timed out meanwhile and finds itself
      // dequeued reads this error and not success.
      w->irq_utcb()->error = Qk::Ipc_not_existent;
      _lock.unlock_restore(s);
      w->irq_context()->activate();
    }
}
