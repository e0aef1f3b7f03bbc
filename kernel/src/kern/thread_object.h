#pragma once
// The kernel object behind a thread capability (protocol -12): invoked
// with the send flag and label -12 it runs a thread operation; any other
// invocation is IPC with the thread as the partner.

#include <new>

#include "kmem_alloc.h"
#include "qk/msgtag.h"
#include "qk/thread_proto.h"
#include "qk/utcb.h"
#include "ram_quota.h"
#include "thread.h"

class Mem_space;

class Thread_object : public Thread
{
public:
  static Kobject_typeinfo const typeinfo;

  static constexpr Mword Block_size = Context::Size;

  // The poll of a vCPU resume: neither send nor receive waits.
  static constexpr Mword Poll_timeouts = (Mword(Qk::Timeout::Zero) << 16) | Qk::Timeout::Zero;

  // Senders relabelled between two interrupt windows.
  static constexpr unsigned Modify_senders_batch = 50;

  explicit Thread_object(Ram_quota *q) : Thread(q) {}
  ~Thread_object() override;

  // A thread of class T in a block of its own with its fields cleared,
  // charged to q; null when quota or memory are short.
  template<typename T>
  [[nodiscard]] static T *alloc(Ram_quota *q);

  // Thread kind of the factory: a dead, unbound thread in its own block.
  [[nodiscard]] static Kobject *create(Ram_quota *q, Mem_space *space, qk_msgtag_t tag,
                                       Qk::Utcb const *utcb, Qk::Err *err);

  [[nodiscard]] Kobject_dyn_type dyn_type() const override { return {&typeinfo, this}; }
  void invoke(Mword dst, Mword rights, Trap_state *f, Qk::Utcb *utcb) override;
  [[nodiscard]] bool put() override { return dec_ref(); }
  // Kills a living thread, unbinds a dead one.
  void destroy(Reap_list &reap) override;

  // The block goes back to the allocator and its charge to the quota.
  static void operator delete(Thread_object *t, std::destroying_delete_t);

  // The thread operation of a label -12 message: the reply tag, reply
  // words in out.
  [[nodiscard]] qk_msgtag_t handle_op(Mword rights, qk_msgtag_t tag, Qk::Utcb *utcb,
                                      Qk::Utcb *out);

  // The kernel's own ex_regs (boot): ip and sp of -1 keep the old values.
  void ex_regs(Mword ip, Mword sp, Mword flags, Mword *old_ip = nullptr, Mword *old_sp = nullptr);

  // IPC with this thread as the partner; supplied by the IPC path.
  void ipc_invoke(Mword dst, Mword rights, Trap_state *f, Qk::Utcb *utcb);
  // The chip-facing part of an IRQ object, null for other objects;
  // supplied by the IRQ objects.
  [[nodiscard]] static Irq_base *irq_of(Kobject_iface *o);

private:
  struct Ex_regs_args
  {
    Mword ip, sp, flags;
    Mword old_ip, old_sp;
  };

  [[nodiscard]] qk_msgtag_t sys_control(qk_msgtag_t tag, Qk::Utcb *utcb, Qk::Utcb *out);
  [[nodiscard]] qk_msgtag_t sys_ex_regs(qk_msgtag_t tag, Qk::Utcb const *in, Qk::Utcb *out);
  [[nodiscard]] qk_msgtag_t sys_switch(Qk::Utcb *out);
  [[nodiscard]] qk_msgtag_t sys_stats(Qk::Utcb *out);
  [[nodiscard]] qk_msgtag_t sys_register_del_irq(qk_msgtag_t tag, Qk::Utcb *utcb);
  [[nodiscard]] qk_msgtag_t sys_modify_senders(qk_msgtag_t tag, Qk::Utcb const *in);
  // The thread itself continues its vCPU, in its own or its user task;
  // answers only when it fails.
  [[nodiscard]] qk_msgtag_t sys_vcpu_resume(qk_msgtag_t tag, Qk::Utcb *utcb);
  // The user-task selector of the area; QK_EPERM for a task capability
  // without the control right.
  [[nodiscard]] Qk::Err take_vcpu_user_task(Vcpu_state *v);
  // The message's typed items into the vCPU user task.
  [[nodiscard]] qk_msgtag_t map_to_vcpu_user_task(qk_msgtag_t tag, Qk::Utcb *utcb);
  [[nodiscard]] qk_msgtag_t sys_vcpu_control(qk_msgtag_t tag, Qk::Utcb const *in);
  [[nodiscard]] qk_msgtag_t sys_set_tpidruro(qk_msgtag_t tag, Qk::Utcb const *in);

  void ex_regs_locally(Ex_regs_args *a);
  // A dead thread becomes ready.
  void revive();
  void set_alien(bool on);
};

template<typename T>
T *Thread_object::alloc(Ram_quota *q)
{
  static_assert(sizeof(T) <= Block_size / 2);
  if (!q->alloc(Block_size))
    return nullptr;
  void *const b = Kmem_alloc::allocator()->alloc(Block_size);
  if (!b)
    {
      q->free(Block_size);
      return nullptr;
    }
  // The stack above the fields needs no care.
  __builtin_memset(b, 0, sizeof(T));
  return new (b) T(q);
}
