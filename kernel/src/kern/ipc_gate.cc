/*
 * Forwards IPC on a gate to the thread bound to it, together with the gate's label, and answers
 * the kobject protocol itself when a call or send carries that label. invoke() makes the split.
 * With no thread bound, forward_invocation() lets the sender wait up to its time-out, and bind(),
 * destroy() and the destructor wake the waiters. The gate owns a reference to its thread; _thread
 * is exchanged atomically so that each old reference is released once.
 */
#include "ipc_gate.h"

#include "factory.h"
#include "ipc_timeout.h"
#include "item_cap.h"
#include "irq_chip.h"
#include "kip_clock.h"
#include "kmem_slab.h"
#include "kobject_helper.h"
#include "kobject_hooks.h"
#include "proc.h"
#include "qk/fpage.h"
#include "qk/syscall.h"
#include "ram_quota.h"
#include "task.h"
#include "thread_object.h"

Kobject_typeinfo const Ipc_gate::typeinfo = Kobject_typeinfo::of<Ipc_gate, Kobject>();
Kobject_typeinfo const Ipc_gate_ctl::typeinfo = Kobject_typeinfo::of<Ipc_gate_ctl, Ipc_gate>();

namespace {

[[gnu::constructor]] void register_gate_kinds()
{
  // Label 0 and the kobject protocol both create gates.
  Factory::register_factory(0, Ipc_gate::create);
  Factory::register_factory(Qk::Proto_kobject, Ipc_gate::create);
}

} // namespace

Kmem_slab *Ipc_gate::slab()
{
  // Slots have the size of Ipc_gate_ctl because new_gate() builds that type; the quota charge and
  // its return use the same size.
  return Kmem_slab::fixed_size_for<Ipc_gate_ctl>();
}

Ipc_gate::Ipc_gate(Ram_quota *q, Thread_object *t, Mword label)
: _thread(t), _id(label), _quota(q), _plain(this)
{
  // This reference is given back by destroy(), or by bind() when another thread takes over.
  if (t)
    t->inc_ref();
}

Ipc_gate::~Ipc_gate()
{
  wake_waiters();
}

void Ipc_gate::operator delete(Ipc_gate *g, std::destroying_delete_t)
{
  // The quota pointer lives in the gate, so it is read before the destructor and the slab free.
  Ram_quota *const q = g->_quota;
  g->~Ipc_gate();
  slab()->free(g);
  q->free(sizeof(Ipc_gate_ctl));
}

namespace {

[[nodiscard]] Ipc_gate *new_gate(Ram_quota *q, Thread_object *t, Mword label)
{
  if (!q->alloc(sizeof(Ipc_gate_ctl)))
    return nullptr;
  void *const m = Ipc_gate::slab()->alloc();
  if (!m)
    {
      q->free(sizeof(Ipc_gate_ctl));
      return nullptr;
    }
  return new (m) Ipc_gate_ctl(q, t, label);
}

} // namespace

Kobject_iface *Ipc_gate::create(Ram_quota *q, Thread_object *t, Mword label)
{
  Ipc_gate *const g = new_gate(q, t, label);
  return g ? g->plain() : nullptr;
}

Kobject *Ipc_gate::create(Ram_quota *q, Mem_space *, qk_msgtag_t tag, Qk::Utcb const *utcb,
                          Qk::Err *err)
{
  Thread_object *t = nullptr;
  Mword label = 0;
  // An item that does not fit the message registers counts as none.
  Item_cap const c(tag, utcb);
  // Without an item the gate starts unbound with label 0. With one, *err is set ahead of each
  // group of checks, so a plain null return already carries the right code.
  if (c.status() != Item_cap::Missing)
    {
      *err = Qk::QK_EINVAL;
      if (c.is_void() || c.status() == Item_cap::Not_object)
        return nullptr;
      t = c.object<Thread_object>();
      if (!t)
        return nullptr;
      *err = Qk::QK_EPERM;
      if (!c.has_rights(Qk::Cap_right_ctl))
        return nullptr;
      *err = Qk::QK_EMSGTOOSHORT;
      if (tag.words() < Qk::Factory_msg<Qk::Utcb const>::Arg_words)
        return nullptr;
      label = Qk::Factory_msg(utcb).arg();
    }

  *err = Qk::QK_ENOMEM;
  return new_gate(q, t, label);
}

bool Ipc_gate::is_local(Task const *space) const
{
  Thread_object const *const t = thread();
  return t && t->task() == space;
}

Kobject_dyn_type Ipc_gate::dyn_type() const
{
  // The downcast holds because new_gate() constructs nothing but Ipc_gate_ctl.
  return {&Ipc_gate_ctl::typeinfo, static_cast<Ipc_gate_ctl const *>(this)};
}

void Ipc_gate::forward_invocation(Mword dst, Mword rights, Trap_state *f, Qk::Utcb *utcb)
{
  Thread_object *t = thread();
  if (!t)
    {
      Unsigned64 const now = Kip_clock::now();
      // The upper half of r3 is the send time-out: 0xabcd1234 yields 0xabcd. A time-out of zero
      // length fails at once instead of queueing.
      Ipc_deadline const d =
        Ipc_deadline::of(Qk::Timeout{Unsigned16(f->r[3] >> 16)}, now, utcb);
      Mword const e = d.kind == Ipc_deadline::No_wait ? Mword(Qk::Ipc_send_timeout)
                                                      : wait_for_binding(d, utcb);
      if (e)
        {
          f->r[0] = ipc_error(utcb, e).raw;
          return;
        }
      // Read again because destroy() also wakes waiters, and then there is still no thread.
      t = thread();
      if (!t)
        {
          f->r[0] = ipc_error(utcb, Qk::Ipc_not_existent).raw;
          return;
        }
    }

  Mword const fl = dst & QK_OP_MASK;
  // Flags of 0 mean a call and pass; any others must include a send or a receive.
  if (fl && !(fl & (QK_OP_SEND | QK_OP_RECV)))
    {
      f->r[0] = ipc_error(utcb, Qk::Ipc_not_existent).raw;
      return;
    }
  // The low two bits of the capability's rights are merged into the label: _id 0x1000 with rights
  // 0xf reaches the thread as 0x1003.
  forward(t, _id | (rights & 3), dst, f, utcb);
}

void Ipc_gate::destroy(Reap_list &reap)
{
  Kobject::destroy(reap);
  // Of a destroy() and a bind() running at once, only one gets the old pointer, so the reference
  // is not dropped twice.
  Thread_object *const old = __atomic_exchange_n(&_thread, nullptr, __ATOMIC_ACQ_REL);
  if (!old)
    return;
  wake_waiters();
  old->release(reap);
}

qk_msgtag_t Ipc_gate::handle_op(Mword rights, qk_msgtag_t tag, Qk::Utcb *utcb, Qk::Utcb *out)
{
  if (!tag.words())
    return error_tag(Qk::QK_EINVAL);
  Qk::Kobject_msg<Qk::Utcb const> const m(utcb);
  switch (m.op())
    {
    case Qk::Kobject_bind:
      return bind(rights, tag, utcb);
    case Qk::Gate_info:
      Qk::Kobject_msg(out).reply_label() = _id;
      return qk_msgtag_t(0, 1, 0, 0);
    case Qk::Kobject_dec_refcnt:
      if (tag.words() < 2)
        return error_tag(Qk::QK_EINVAL);
      if (!(rights & Qk::Cap_right_ctl))
        return error_tag(Qk::QK_EPERM);
      Qk::Kobject_msg(out).count() = mapping_root()->sub_cap_count(m.amount());
      return qk_msgtag_t(0, 1, 0, 0);
    default:
      return error_tag(Qk::QK_ENOSYS);
    }
}

qk_msgtag_t Ipc_gate::bind(Mword rights, qk_msgtag_t tag, Qk::Utcb *utcb)
{
  if (!(rights & Qk::Cap_right_ctl))
    return error_tag(Qk::QK_EPERM);
  if (tag.words() < 2)
    return error_tag(Qk::QK_EMSGTOOSHORT);
  Item_cap const c(tag, utcb);
  qk_msgtag_t answer;
  Thread_object *const t = c.checked<Thread_object>(utcb, &answer, false);
  if (!t)
    return answer;
  if (!c.has_rights(Qk::Cap_right_ctl))
    return error_tag(Qk::QK_EPERM);

  // Label and reference come before the exchange: a sender that finds the new thread also finds
  // its label, and a concurrent destroy() cannot release a reference not yet taken.
  _id = Qk::Kobject_msg<Qk::Utcb const>(utcb).label();
  t->inc_ref();
  Thread_object *const old = __atomic_exchange_n(&_thread, t, __ATOMIC_ACQ_REL);
  Reap_list reap;
  if (old)
    old->release(reap);
  // This wakes the senders already queued. One that saw no thread before the exchange may queue
  // only after this, so a second wake follows the grace period.
  wake_waiters();
  // No CPU forwards to the old thread any more once the grace period is over.
  Kobject_hooks::wait_for_grace_period();
  wake_waiters();
  // The old thread may be freed here, which has to wait until no CPU can still be forwarding to
  // it.
  reap.process();
  return qk_msgtag_t(0, 0, 0, 0);
}

void Ipc_gate::initiate_deletion(Reap_list &reap)
{
  // Tells the bound thread, through its deletion IRQ if it has one, that the gate is going away.
  if (Thread_object const *const t = thread())
    if (Irq_base *const irq = t->del_irq())
      {
        Proc::Status const s = Proc::cli_save();
        irq->hit();
        Proc::sti_restore(s);
      }
  Kobject::initiate_deletion(reap);
}

void Ipc_gate::invoke(Mword dst, Mword rights, Trap_state *f, Qk::Utcb *utcb)
{
  Mword const fl = dst & QK_OP_MASK;
  // A plain send or a call may be for the gate itself; a reply or a pure receive goes on to the
  // thread whatever its label.
  bool const call_or_send = fl == 0 || ((fl & QK_OP_SEND) && !(fl & QK_OP_REPLY));
  qk_msgtag_t const tag(f->r[0]);
  if (!call_or_send || tag.label() != Qk::Proto_kobject)
    {
      forward_invocation(dst, rights, f, utcb);
      return;
    }

  // Flags 0 are a call.
  Mword const ops = fl ? fl : Mword(QK_OP_SEND | QK_OP_RECV);
  Kobject_helper_base::invoke_handler(ops, f, utcb,
                                      [&](qk_msgtag_t t, Qk::Utcb *in, Qk::Utcb *out) {
                                        return handle_op(rights, t, in, out);
                                      });
}
