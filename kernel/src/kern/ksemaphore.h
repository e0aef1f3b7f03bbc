#pragma once
// The kernel semaphore: a counting semaphore that is also an IRQ object.
// Every hit (an interrupt of its pin or a trigger) is an up that wakes the
// highest-priority waiter or, with nobody waiting, counts; a down takes a
// count or blocks its caller under an IPC-style receive timeout.

#include "irq.h"
#include "prio_list.h"
#include "qk/msgtag.h"
#include "spin_lock.h"
#include "types.h"

class Semaphore final : public Irq
{
public:
  static Kobject_typeinfo const typeinfo;

  // The closed-wait partner of a blocked thread: names no sender.
  static constexpr Mword Wait_marker = 5;
  static constexpr Smword Max_count = 0x7fffffff;

  explicit Semaphore(Ram_quota *q);
  ~Semaphore() override = default;

  [[nodiscard]] Kobject_dyn_type dyn_type() const override { return {&typeinfo, this}; }
  void invoke(Mword dst, Mword rights, Trap_state *f, Qk::Utcb *utcb) override;
  // The Irq destroy, then every waiter is released with error 4.
  void destroy(Reap_list &reap) override;
  void switch_mode(bool is_edge) override;

  // The send phase; rcv_timeout is the caller's receive timeout word.
  [[nodiscard]] qk_msgtag_t handle_op(Mword rights, qk_msgtag_t tag, Qk::Utcb *utcb,
                                      Mword rcv_timeout);

  [[nodiscard]] Smword count() const { return _count; }
  [[nodiscard]] bool edge() const { return _hit == hit_edge; }
  [[nodiscard]] bool has_waiters() const { return _queue.first(); }

  [[nodiscard]] static Kobject *create(Ram_quota *q, Mem_space *space, qk_msgtag_t tag,
                                       Qk::Utcb const *utcb, Qk::Err *err);

private:
  static void hit_edge(Irq_base *b, void *);
  static void hit_level(Irq_base *b, void *);
  // The up of a hit; the woken thread, if any.
  [[nodiscard]] Irq_thread *count_up(Smword *before);

  [[nodiscard]] qk_msgtag_t down(Mword rights, Irq_thread *t, Mword rcv_timeout);
  // Waits by the timeout word until the thread is ready again.
  static void wait(Irq_thread *t, Mword rcv_timeout);

  Smword _count = 0;
  Prio_list _queue;
  Spin_lock<Unsigned8> _lock;
};
