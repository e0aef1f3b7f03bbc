#pragma once
// Spin locks in a word of any width whose bit 1 is the taken bit. They are
// taken with interrupts masked, so a holder is never preempted on its CPU.

#include "proc.h"

template<typename T>
class Spin_lock
{
public:
  static constexpr T Taken = 2;

  // Mask interrupts, take the lock; the result restores the old state.
  [[nodiscard]] Proc::Status lock_save()
  {
    Proc::Status s = Proc::cli_save();
    lock();
    return s;
  }

  void unlock_restore(Proc::Status s)
  {
    unlock();
    Proc::sti_restore(s);
  }

  // With interrupts already masked.
  void lock()
  {
    while (__atomic_fetch_or(&_lock, Taken, __ATOMIC_ACQUIRE) & Taken)
      while (__atomic_load_n(&_lock, __ATOMIC_RELAXED) & Taken)
        Proc::wfe();
  }

  void unlock()
  {
    __atomic_fetch_and(&_lock, static_cast<T>(~Taken), __ATOMIC_RELEASE);
    Proc::dsb();
    Proc::sev();
  }

  [[nodiscard]] bool is_locked() const
  { return __atomic_load_n(&_lock, __ATOMIC_RELAXED) & Taken; }

private:
  T _lock = 0;
};

// Holds a spin lock for a scope, with interrupts masked.
template<typename T>
class Spin_lock_guard
{
public:
  explicit Spin_lock_guard(Spin_lock<T> &l) : _l(l), _s(l.lock_save()) {}
  ~Spin_lock_guard() { _l.unlock_restore(_s); }
  Spin_lock_guard(Spin_lock_guard const &) = delete;
  Spin_lock_guard &operator=(Spin_lock_guard const &) = delete;

private:
  Spin_lock<T> &_l;
  Proc::Status _s;
};
