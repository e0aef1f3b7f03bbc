#pragma once
// Kernel-memory quota: every allocation made on a task's behalf is charged
// here first and refunded after its release. Limit 0 means unlimited and
// does no accounting. Bit 31 of the count marks a quota whose owner is
// destroyed; the owner is deleted when the last charge and reference are gone.

#include "types.h"

class Ram_quota
{
public:
  static constexpr Mword Dying = 0x80000000;

  // The root quota: no parent, no limit; the kernel's own objects are charged to it.
  static Ram_quota *root;
  static void init_root(Ram_quota *q);

  Ram_quota(Ram_quota *parent, Mword limit) : _parent(parent), _limit(limit) {}
  virtual ~Ram_quota() = 0;

  // Charge bytes; false when they do not fit or the quota is dying.
  [[nodiscard]] bool alloc(Smword bytes);
  // Refund bytes; may delete the owner when it is dying and this was the last charge.
  void free(Smword bytes);

  // The owner is destroyed: no charge succeeds any more. The extra byte
  // stands for the owner's remaining references.
  void mark_dying();
  // Drop that extra byte: true when the owner may be deleted now.
  [[nodiscard]] bool put();

  [[nodiscard]] Ram_quota *parent() const { return _parent; }
  [[nodiscard]] Mword limit() const { return _limit; }
  [[nodiscard]] Mword current() const { return __atomic_load_n(&_current, __ATOMIC_RELAXED); }
  [[nodiscard]] bool unlimited() const { return _limit == 0; }

private:
  Ram_quota *const _parent;
  Mword _current = 0;
  Mword const _limit;
};
