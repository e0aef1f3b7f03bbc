#pragma once
// The IPC gate: the endpoint through which clients reach a server. Every
// invocation of a gate capability goes as IPC to the thread bound to the
// gate, which sees the gate's label (with the rights bits of the client's
// capability) instead of the caller's identity. Capabilities that name the
// control part may also bind the gate and read its label back.
//
// The object's own interface is the control part, so that what a factory
// creates names it; the forwarding-only part is a second interface inside
// the gate, which a map that removes the control attribute hands on.

#include <new>

#include "kobject.h"
#include "prio_list.h"
#include "qk/msgtag.h"
#include "qk/utcb.h"
#include "spin_lock.h"
#include "qk/kobject_proto.h"
#include "types.h"

struct Ipc_deadline;
class Kmem_slab;
class Mem_space;
class Ram_quota;
class Thread_object;

class Ipc_gate : public Kobject
{
public:
  static Kobject_typeinfo const typeinfo;

  // The attribute bit whose removal by a map leaves only forwarding.
  static constexpr Mword Attr_ctl = 0x20;

  // The kernel's own creation: the new gate's forwarding-only interface,
  // null when q or the kernel memory is exhausted.
  [[nodiscard]] static Kobject_iface *create(Ram_quota *q, Thread_object *t, Mword label);

  // The gate kinds of the factory: the control part of the new gate.
  [[nodiscard]] static Kobject *create(Ram_quota *q, Mem_space *space, qk_msgtag_t tag,
                                       Qk::Utcb const *utcb, Qk::Err *err);

  ~Ipc_gate() override;

  // ---- the control part ----
  [[nodiscard]] Kobject_dyn_type dyn_type() const override;
  [[nodiscard]] bool is_local(Task const *space) const override;
  [[nodiscard]] Mword obj_id() const override { return _id; }
  void initiate_deletion(Reap_list &reap) override;
  void invoke(Mword dst, Mword rights, Trap_state *f, Qk::Utcb *utcb) override;
  [[nodiscard]] Kobject_iface *downgrade(Mword removed) override
  { return (removed & Attr_ctl) ? plain() : this; }

  void destroy(Reap_list &reap) override;

  // The slab's block goes back and its size to the quota.
  static void operator delete(Ipc_gate *g, std::destroying_delete_t);

  [[nodiscard]] Kobject_iface *ctl() { return this; }
  [[nodiscard]] Kobject_iface *plain() { return &_plain; }

  [[nodiscard]] Thread_object *thread() const
  { return __atomic_load_n(&_thread, __ATOMIC_ACQUIRE); }
  [[nodiscard]] Mword label() const { return _id; }
  [[nodiscard]] Ram_quota *quota() const { return _quota; }

  [[nodiscard]] static Kmem_slab *slab();

  // ---- supplied by the IPC path ----

  // IPC with partner for the caller: its message carries label, the
  // caller's destination word and timeouts apply.
  static void forward(Thread_object *partner, Mword label, Mword dst, Trap_state *f,
                      Qk::Utcb *utcb);
  // Queues the caller on the gate's wait queue until a bind wakes it or
  // the deadline d (never No_wait) passes: 0 or the IPC error.
  [[nodiscard]] Mword wait_for_binding(Ipc_deadline const &d, Qk::Utcb *utcb);
  // Makes every sender waiting on the gate ready again.
  void wake_waiters();

protected:
  Ipc_gate(Ram_quota *q, Thread_object *t, Mword label);

private:
  // The forwarding-only interface; casts down to Ipc_gate, not to
  // Ipc_gate_ctl.
  class Plain final : public Kobject_iface
  {
  public:
    explicit Plain(Ipc_gate *g) : _g(g) {}

    [[nodiscard]] Kobject_dyn_type dyn_type() const override { return {&Ipc_gate::typeinfo, _g}; }
    [[nodiscard]] bool is_local(Task const *space) const override { return _g->is_local(space); }
    [[nodiscard]] Mword obj_id() const override { return _g->obj_id(); }
    // The gate's own: a gate whose last capability was a forwarding-only one
    // still tells its thread's deletion IRQ.
    void initiate_deletion(Reap_list &reap) override { _g->initiate_deletion(reap); }
    [[nodiscard]] Kobject_mappable *mapping_root() override { return _g->mapping_root(); }
    [[nodiscard]] Kobject_registry *registry_entry() override { return _g->registry_entry(); }
    void invoke(Mword dst, Mword rights, Trap_state *f, Qk::Utcb *utcb) override
    { _g->forward_invocation(dst, rights, f, utcb); }

  private:
    Ipc_gate *_g;
  };

  // Forwarding step: wait for a binding if needed, then IPC with the thread.
  void forward_invocation(Mword dst, Mword rights, Trap_state *f, Qk::Utcb *utcb);
  // Bind or info; the reply words go to out.
  [[nodiscard]] qk_msgtag_t handle_op(Mword rights, qk_msgtag_t tag, Qk::Utcb *utcb,
                                       Qk::Utcb *out);
  [[nodiscard]] qk_msgtag_t bind(Mword rights, qk_msgtag_t tag, Qk::Utcb *utcb);

  Thread_object *_thread;
  Mword _id;
  Ram_quota *_quota;
  // Senders blocked on the unbound gate, each on its own kernel stack.
  Spin_lock<Unsigned8> _wait_lock;
  Prio_list _wait_queue;
  Plain _plain;
};

// Every gate is one of these: the class gives the control part its own
// type record, so that capabilities to the control part cast down to it
// and forwarding-only ones do not.
class Ipc_gate_ctl final : public Ipc_gate
{
public:
  static Kobject_typeinfo const typeinfo;

  Ipc_gate_ctl(Ram_quota *q, Thread_object *t, Mword label) : Ipc_gate(q, t, label) {}
};
