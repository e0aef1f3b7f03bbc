/*
 * Turns interrupts into IPC messages for a bound thread. A hit masks or acknowledges the pin,
 * counts itself in _queued and hands the sender object to the thread, which later takes the
 * message through ipc_send_msg and so resets the count. Invocations trigger, unmask, bind or
 * detach. The word _thread holds null, the bound thread or Changing, and a bind to another thread
 * or a detach must first win it by setting Changing.
 */
#include "irq.h"

#include "arm/cpu.h"
#include "cpu_lock.h"
#include "factory.h"
#include "irq_chip_soft.h"
#include "kmem_slab.h"
#include "kobject_helper.h"
#include "panic.h"
#include "proc.h"
#include "item_cap.h"
#include "qk/utcb.h"
#include "ram_quota.h"
#include "task.h"

Kobject_typeinfo const Irq::typeinfo = Kobject_typeinfo::of<Irq, Kobject>();
Kobject_typeinfo const Irq_sender::typeinfo = Kobject_typeinfo::of<Irq_sender, Irq>();

// Irq_sender objects are placed in blocks of Slab_elem bytes, so growth beyond that must fail the
// build.
static_assert(sizeof(Irq_sender) <= Irq::Slab_elem);

namespace {

[[gnu::constructor]] void register_irq_sender()
{
  Factory::register_factory(Qk::Proto_irq_sender, Irq_sender::create);
}

} // namespace

// ---- Irq ----

namespace {
[[gnu::init_priority(Init_prio::Slab_caches)]] Static_kmem_slab slab_cache(Irq::Slab_elem, Irq::Slab_align, "Irq");
}

Kmem_slab *Irq::slab()
{
  return slab_cache.get();
}

// The quota is charged first and refunded if the slab has no block, so a null return leaves no
// charge behind.
void *Irq::alloc_mem(Ram_quota *q)
{
  if (!q->alloc(Slab_elem))
    return nullptr;
  void *m = slab()->alloc();
  if (!m)
    q->free(Slab_elem);
  return m;
}

void Irq::operator delete(Irq *irq, std::destroying_delete_t)
{
  // The quota pointer lives in the object, so it is read before the destructor runs.
  Ram_quota *const q = irq->quota();
  irq->~Irq();
  slab()->free(irq);
  q->free(Slab_elem);
}

bool Irq::on_sw_chip() const
{
  return chip() == Irq_chip_soft::sw_chip();
}

bool Irq::cas_unmasked(bool on)
{
  Mword old = __atomic_load_n(&_flags, __ATOMIC_RELAXED);
  for (;;)
    {
      if (bool(old & F_unmasked) == on)
        return false;
      Mword const n = on ? (old | F_unmasked) : (old & ~Mword(F_unmasked));
      // A failed exchange reloads old, so the loop tests the mark again and keeps changes made
      // meanwhile to other flag bits. Of several callers racing for one change, one gets true and
      // does the chip operation.
      if (__atomic_compare_exchange_n(&_flags, &old, n, false, __ATOMIC_ACQ_REL,
                                      __ATOMIC_RELAXED))
        return true;
    }
}

void Irq::pin_mask()
{
  if (!on_sw_chip())
    chip()->mask(pin());
}

void Irq::pin_unmask()
{
  if (!on_sw_chip())
    chip()->unmask(pin());
}

void Irq::pin_ack()
{
  if (!on_sw_chip())
    chip()->ack(pin());
}

void Irq::pin_mask_and_ack()
{
  if (!on_sw_chip())
    chip()->mask_and_ack(pin());
}

void Irq::destroy(Reap_list &reap)
{
  Kobject::destroy(reap);
  // The lock covers the change of chip and pin; the saved interrupt state comes back with the
  // unlock.
  Proc::Status const s = irq_lock.lock_save();
  chip()->unbind(this);
  irq_lock.unlock_restore(s);
}

// ---- Irq_sender ----

Irq_sender::Irq_sender(Ram_quota *q) : Irq(hit_level, q) {}

// A sender still linked in a wait queue would leave a dangling element there.
Irq_sender::~Irq_sender()
{
  if (Prio_list *l = wait_queue())
    sender_dequeue(l);
}

Kobject *Irq_sender::create(Ram_quota *q, Mem_space *, qk_msgtag_t, Qk::Utcb const *, Qk::Err *err)
{
  void *m = alloc_mem(q);
  if (!m)
    {
      *err = Qk::QK_ENOMEM;
      return nullptr;
    }
  return new (m) Irq_sender(q);
}

// Callers cannot tell unbound from Changing here; bind and detach read _thread directly for that
// reason.
Irq_thread *Irq_sender::bound() const
{
  Address const t = __atomic_load_n(&_thread, __ATOMIC_ACQUIRE);
  return t == Changing ? nullptr : reinterpret_cast<Irq_thread *>(t);
}

void Irq_sender::switch_mode(bool is_edge)
{
  _hit = is_edge ? hit_edge : hit_level;
}

// Level: the pin stays masked until the receiver unmasks it.
void Irq_sender::hit_level(Irq_base *b, void *)
{
  auto *const i = static_cast<Irq_sender *>(b);
  assert(cpu_lock.test());
  // The chip mask is needed only if this hit cleared the unmasked mark; an already masked pin just
  // gets its acknowledge.
  if (i->cas_unmasked(false))
    i->pin_mask_and_ack();
  else
    i->pin_ack();
  i->count_and_deliver();
}

// Edge: masked only while an earlier interrupt is still untaken.
void Irq_sender::hit_edge(Irq_base *b, void *)
{
  auto *const i = static_cast<Irq_sender *>(b);
  assert(cpu_lock.test());
  // The first hit of a run leaves the pin open. A second one before the message is taken masks it,
  // which ipc_send_msg undoes.
  if (i->queued())
    {
      (void)i->cas_unmasked(false);
      i->pin_mask_and_ack();
    }
  else
    i->pin_ack();
  i->count_and_deliver();
}

void Irq_sender::count_and_deliver()
{
  Irq_thread *const t = bound();
  // An unbound hit is not counted: a nonzero count with no delivery would suppress the delivery of
  // later hits.
  if (!t)
    return;
  // Only the step from 0 to 1 delivers. Three hits before the message is taken raise the count to
  // 3 but call deliver_irq once.
  if (__atomic_fetch_add(&_queued, 1, __ATOMIC_ACQ_REL) == 0)
    t->deliver_irq(this);
}

// Every interrupt counted until now collapses into this one message.
void Irq_sender::ipc_send_msg(Thread *, bool)
{
  // Taken: the IRQ leaves the receiver's sender list.
  if (Prio_list *l = wait_queue())
    sender_dequeue(l);
  Mword const n = __atomic_exchange_n(&_queued, Mword(0), __ATOMIC_ACQ_REL);
  // A count of 1 means that no later hit masked the pin in edge mode. With 2 or more, hit_edge may
  // have masked it, and the mark decides whether an unmask is due.
  if (edge() && n > 1 && cas_unmasked(true))
    pin_unmask();
  if (Irq_thread *t = bound())
    t->take_irq_message(_label);
}

void Irq_sender::ipc_receiver_aborted()
{
  // Clearing the count lets the next hit deliver again.
  __atomic_store_n(&_queued, Mword(0), __ATOMIC_RELEASE);
}

void Irq_sender::modify_label(Mword const *rules, int n)
{
  _label = Sender::modified_label(_label, rules, n);
}

void Irq_sender::invoke(Mword dst, Mword rights, Trap_state *f, Qk::Utcb *utcb)
{
  bool const recv = dst & Kobject_helper_base::Op_recv;
  if (dst & Kobject_helper_base::Op_send)
    {
      Reap_list reap;
      bool then_receive = false;
      qk_msgtag_t const r = handle_op(rights, qk_msgtag_t(f->r[0]), utcb, reap, &then_receive);
      // Objects released by a bind or detach are destroyed before the caller returns or starts to
      // wait.
      reap.process();
      if (!recv)
        return;
      // Errors, binds and detaches answer in r[0] even when a receive was asked for; a send
      // without receive gets no answer at all.
      if (!then_receive)
        {
          f->r[0] = r.raw;
          return;
        }
    }
  if (recv)
    receive_phase(f, utcb, this, dst & Kobject_helper_base::Op_open_wait);
}

qk_msgtag_t Irq_sender::handle_op(Mword rights, qk_msgtag_t tag, Qk::Utcb *utcb, Reap_list &reap,
                                  bool *then_receive)
{
  *then_receive = false;
  int const label = tag.label();
  if (label != Qk::Proto_irq && label != Qk::Proto_kobject && label != Qk::Proto_irq_sender)
    return error_tag(Qk::QK_EBADPROTO);

  if (label == Qk::Proto_irq)
    {
      // An empty message counts as a trigger, so a caller need not fill any message register.
      Mword const op = tag.words() ? Qk::irq_op(utcb->mr[0]) : Qk::Irq_trigger;
      switch (op)
        {
        case Qk::Irq_trigger:
          hit();
          break;
        case Qk::Irq_unmask:
        case Qk::Irq_unmask_alt:
          // While a message is untaken the unmask is skipped without an error, and the receive
          // phase still follows.
          if (!queued() && cas_unmasked(true))
            pin_unmask();
          break;
        default:
          return error_tag(Qk::QK_ENOSYS);
        }
      *then_receive = true;
      return qk_msgtag_t();
    }

  if (!tag.words())
    return error_tag(Qk::QK_EINVAL);
  Mword const op = Qk::irq_op(utcb->mr[0]);
  if (label == Qk::Proto_kobject)
    return op == Qk::Kobject_bind ? sys_bind(rights, tag, utcb, reap) : error_tag(Qk::QK_ENOSYS);
  return op == Qk::Irq_detach ? sys_detach(rights, reap) : error_tag(Qk::QK_ENOSYS);
}

qk_msgtag_t Irq_sender::sys_bind(Mword rights, qk_msgtag_t tag, Qk::Utcb *utcb, Reap_list &reap)
{
  if (!(rights & Qk::Cap_right_ctl))
    return error_tag(Qk::QK_EPERM);

  // The bind needs the control right twice: on the IRQ's capability above and on the thread's
  // capability here.
  Item_cap const c(tag, utcb);
  if (c.status() == Item_cap::Missing || c.status() == Item_cap::Not_object)
    return ipc_error(utcb, Qk::Ipc_send_overflow);
  Irq_thread *const t = c.iface() ? Irq_thread::of_kobject(c.iface()) : nullptr;
  if (!t)
    return error_tag(Qk::QK_EINVAL);
  if (!c.has_rights(Qk::Cap_right_ctl))
    return error_tag(Qk::QK_EPERM);
  // A message of one word carries no label, and the binding then uses 0.
  Mword const label = tag.words() > 1 ? Qk::Kobject_msg<Qk::Utcb const>(utcb).label() : 0;

  // Held until the end of the bind; if it cannot be had, nothing has changed yet.
  Switch_lock::Status const l = Task::lock_existence(this);
  if (l == Switch_lock::Invalid)
    return error_tag(Qk::QK_EBUSY);

  Qk::Err err = Qk::QK_EOK;
  Address old = __atomic_load_n(&_thread, __ATOMIC_ACQUIRE);
  // Binding the same thread again only replaces the label; the reference and any queued message
  // stay as they are.
  if (old == reinterpret_cast<Address>(t))
    _label = label;
  else if (old == Changing
           || !__atomic_compare_exchange_n(&_thread, &old, Changing, false, __ATOMIC_ACQ_REL,
                                           __ATOMIC_ACQUIRE))
    err = Qk::QK_EBUSY;
  else
    {
      bool had_msg = false;
      if (auto *const o = reinterpret_cast<Irq_thread *>(old))
        {
          // The old thread's queued message is remembered, because _queued stays nonzero and later
          // hits would not deliver it to the new thread.
          had_msg = o->remove_irq(this);
          o->irq_ref_put(reap);
        }
      t->irq_ref_get();
      unsigned const cpu = t->irq_home_cpu();
      if (!on_sw_chip() && Cpu::online(cpu))
        chip()->set_cpu(pin(), cpu);
      _label = label;
      // The release store pairs with the acquire load in bound(): whoever sees the thread also
      // sees its label, and its reference is already held.
      __atomic_store_n(&_thread, reinterpret_cast<Address>(t), __ATOMIC_RELEASE);
      if (had_msg)
        t->deliver_irq(this);
    }

  Task::unlock_existence(this, l);
  return error_tag(err);
}

qk_msgtag_t Irq_sender::sys_detach(Mword rights, Reap_list &reap)
{
  if (!(rights & Qk::Cap_right_ctl))
    return error_tag(Qk::QK_EPERM);
  return error_tag(detach(reap));
}

Qk::Err Irq_sender::detach(Reap_list &reap)
{
  Address old = __atomic_load_n(&_thread, __ATOMIC_ACQUIRE);
  if (!old)
    return Qk::QK_ENOENT;
  if (old == Changing
      || !__atomic_compare_exchange_n(&_thread, &old, Changing, false, __ATOMIC_ACQ_REL,
                                      __ATOMIC_ACQUIRE))
    return Qk::QK_EBUSY;

  (void)cas_unmasked(false);
  // The pin is masked before the sender is removed from the thread's list. After Irq::destroy the
  // object is on the software chip and this does nothing.
  pin_mask();
  auto *const t = reinterpret_cast<Irq_thread *>(old);
  (void)t->remove_irq(this);
  // A count left behind would keep the next binding from ever seeing a
  // message.
  __atomic_store_n(&_queued, Mword(0), __ATOMIC_RELEASE);
  __atomic_store_n(&_thread, Address(0), __ATOMIC_RELEASE);
  // The reference goes only after _thread is cleared, since dropping the last one puts the thread
  // on reap.
  t->irq_ref_put(reap);
  _label = ~Mword(0);
  return Qk::QK_EOK;
}

void Irq_sender::destroy(Reap_list &reap)
{
  // Leaving the chip comes first, so the pin no longer leads to this object when the thread is
  // detached.
  Irq::destroy(reap);
  (void)detach(reap);
}
