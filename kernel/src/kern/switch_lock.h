#pragma once
// The helping lock of kernel objects: one word holding the owning
// context's block address, with bit 0 marking the lock invalid (the object
// is being destroyed). A context that finds the lock taken does not spin:
// it lends its CPU to the owner until the owner releases the lock. Taken
// with interrupts enabled and never while a spin lock is held.

#include "types.h"

class Context;

class Switch_lock
{
public:
  enum Status : unsigned
  {
    Locked = 0,        // the caller now owns the lock
    Already_held = 1,  // the caller owned it before; nothing changed
    Invalid = 2,       // the object is being destroyed
  };

  [[nodiscard]] Status lock();
  // Releases the lock held by the current context; a helper gets its CPU back.
  void clear();
  // Marks the lock invalid: no further lock() succeeds.
  void invalidate() { __atomic_fetch_or(&_lock_owner, Invalid_bit, __ATOMIC_SEQ_CST); }
  // For an invalidated lock: returns once it has no owner any more (the
  // caller's own hold is released first).
  void wait_free();

  [[nodiscard]] Context *owner() const
  { return reinterpret_cast<Context *>(word() & ~Invalid_bit); }
  [[nodiscard]] bool valid() const { return !(word() & Invalid_bit); }
  [[nodiscard]] bool test() const { return owner(); }

private:
  static constexpr Address Invalid_bit = 1;

  [[nodiscard]] Address word() const { return __atomic_load_n(&_lock_owner, __ATOMIC_ACQUIRE); }
  // Drops the owner, keeping the invalid bit; o is the owner.
  void release(Context *o);
  // Lends the CPU to the lock's owner (read as w) once.
  void help(Context *o, Address w);

  Address _lock_owner = 0;
};
