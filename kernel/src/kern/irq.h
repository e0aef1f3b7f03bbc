#pragma once
// IRQ objects: kernel objects attached to an interrupt pin (or to the
// software chip, where only invocations trigger them). `Irq` is the part
// shared by every such object; the IRQ sender turns each interrupt into a
// message to the thread it is bound to.

#include <new>

#include "drq.h"
#include "irq_chip.h"
#include "kobject.h"
#include "sender.h"
#include "spin_lock.h"
#include "types.h"

#include "qk/kobject_proto.h"
#include "qk/msgtag.h"

class Context;
class Irq_sender;
class Kmem_slab;
class Mem_space;
class Ram_quota;
struct Trap_state;
namespace Qk { struct Utcb; }

// What IRQ objects need of a thread: the thread object derives from it
// instead of from Sender directly.
class Irq_thread : public Sender
{
public:
  // The CPU whose queues the thread lives in.
  [[nodiscard]] virtual unsigned irq_home_cpu() const = 0;
  // irq has a message for the thread. When the thread waits to receive
  // from irq or in an open wait, it takes the message at once through
  // irq->ipc_send_msg; otherwise irq is queued in the thread's sender list
  // and taken when the thread next receives. Callable on any CPU: the
  // thread layer forwards the request to the thread's home CPU.
  virtual void deliver_irq(Irq_sender *irq) = 0;
  // The thread receives an empty message with label and becomes ready.
  virtual void take_irq_message(Mword label) = 0;
  // Takes irq out of the thread's sender list (on the thread's home CPU);
  // whether a message of irq was queued there.
  [[nodiscard]] virtual bool remove_irq(Irq_sender *irq) = 0;
  // The reference that a bound IRQ holds on the thread.
  virtual void irq_ref_get() = 0;
  // Drops it; a thread whose last reference this was goes on reap.
  virtual void irq_ref_put(Reap_list &reap) = 0;

  // For a semaphore down: the thread's context (state, scheduling) and
  // UTCB, and its closed-wait partner set to the semaphore marker (on) or
  // cleared.
  [[nodiscard]] virtual Context *irq_context() = 0;
  [[nodiscard]] virtual Qk::Utcb *irq_utcb() = 0;
  virtual void set_sem_wait(bool on) = 0;

  // The thread that is invoking an object, and the thread behind a
  // capability's object (null for another kind); the thread layer
  // supplies both.
  static Irq_thread *(*current)();
  static Irq_thread *(*of_kobject)(Kobject_iface *o);

  // The thread behind a sender-list element of a semaphore queue.
  [[nodiscard]] static Irq_thread *of(Prio_list_elem *e)
  { return static_cast<Irq_thread *>(Sender::of(e)); }

protected:
  ~Irq_thread() = default;
};

class Irq : public Irq_base, public Kobject
{
public:
  static Kobject_typeinfo const typeinfo;

  // Both kinds share one slab cache of this element size.
  static constexpr unsigned Slab_elem = 160;
  static constexpr unsigned Slab_align = 16;

  Irq(Hit_func hit, Ram_quota *q) : Irq_base(hit), _quota(q) {}
  ~Irq() override = default;

  [[nodiscard]] Kobject_dyn_type dyn_type() const override { return {&typeinfo, this}; }
  // The Kobject destroy, then the object leaves its chip.
  void destroy(Reap_list &reap) override;

  [[nodiscard]] Ram_quota *quota() const { return _quota; }
  [[nodiscard]] bool on_sw_chip() const;

  // Change the unmasked mark; true when this call changed it.
  [[nodiscard]] bool cas_unmasked(bool on);
  // The pin's chip operations; none for the software chip.
  void pin_mask();
  void pin_unmask();
  void pin_ack();
  void pin_mask_and_ack();

  // Guards the object's attachment to a chip pin.
  Spin_lock<Unsigned8> irq_lock;

  // Memory for an object charged to q; null (nothing charged) on failure.
  [[nodiscard]] static void *alloc_mem(Ram_quota *q);
  [[nodiscard]] static Kmem_slab *slab();

  // Back to the slab, the charge back to the quota.
  static void operator delete(Irq *irq, std::destroying_delete_t);

private:
  Ram_quota *_quota;
};

class Irq_sender final : public Irq, public Sender
{
public:
  static Kobject_typeinfo const typeinfo;

  explicit Irq_sender(Ram_quota *q);
  ~Irq_sender() override;

  [[nodiscard]] Kobject_dyn_type dyn_type() const override { return {&typeinfo, this}; }
  void invoke(Mword dst, Mword rights, Trap_state *f, Qk::Utcb *utcb) override;
  void destroy(Reap_list &reap) override;
  void switch_mode(bool is_edge) override;

  // The sender part: the bound thread takes the message.
  void ipc_send_msg(Thread *receiver, bool open_wait) override;
  void ipc_receiver_aborted() override;
  void modify_label(Mword const *rules, int n) override;

  // The operation of an invocation's send phase; whether the receive
  // phase follows (trigger and unmask).
  [[nodiscard]] qk_msgtag_t handle_op(Mword rights, qk_msgtag_t tag, Qk::Utcb *utcb,
                                      Reap_list &reap, bool *then_receive);

  [[nodiscard]] Mword label() const { return _label; }
  [[nodiscard]] Mword queued() const { return __atomic_load_n(&_queued, __ATOMIC_ACQUIRE); }
  // The bound thread; null when unbound or while a bind or detach runs.
  [[nodiscard]] Irq_thread *bound() const;
  [[nodiscard]] bool edge() const { return _hit == hit_edge; }
  // Carries a delivery to a bound thread on another CPU.
  [[nodiscard]] Drq *delivery_drq() { return &_delivery_drq; }

  // The receive phase of an invocation with a receive flag: a closed wait
  // for this IRQ's message, or an open wait; the thread layer supplies it.
  static void (*receive_phase)(Trap_state *f, Qk::Utcb *utcb, Irq_sender *partner,
                               bool open_wait);

  [[nodiscard]] static Kobject *create(Ram_quota *q, Mem_space *space, qk_msgtag_t tag,
                                       Qk::Utcb const *utcb, Qk::Err *err);

private:
  // Marks a bind or detach in progress in the bound-thread word.
  static constexpr Address Changing = 1;

  static void hit_level(Irq_base *b, void *);
  static void hit_edge(Irq_base *b, void *);
  // Counts a hit and delivers the first one of a run.
  void count_and_deliver();

  [[nodiscard]] qk_msgtag_t sys_bind(Mword rights, qk_msgtag_t tag, Qk::Utcb *utcb,
                                     Reap_list &reap);
  [[nodiscard]] qk_msgtag_t sys_detach(Mword rights, Reap_list &reap);
  // Unbinds from the thread; an error number, or 0.
  [[nodiscard]] Qk::Err detach(Reap_list &reap);

  Drq _delivery_drq;
  Mword _queued = 0;
  Address _thread = 0;
  Mword _label = ~Mword(0);
};
