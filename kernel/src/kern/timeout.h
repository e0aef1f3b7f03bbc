#pragma once
// Timeouts: objects that fire once the KIP clock reaches their wake-up
// time, kept per CPU in a queue that the CPU's timer tick walks.

#include "per_cpu_data.h"
#include "types.h"

class Timeout_q;

class Timeout
{
  friend class Timeout_q;

public:
  // Flag bit: the expiry of the current arming ran.
  static constexpr Unsigned8 Fired = 1;

  Timeout() = default;
  Timeout(Timeout const &) = delete;
  Timeout &operator=(Timeout const &) = delete;
  ~Timeout();

  // Runs in the owning CPU's tick with IRQs masked and must not block;
  // true asks for a reschedule. This one marks a timeout queued without a
  // purpose of its own: it enters the debugger.
  virtual bool expired();

  // Queues the timeout on cpu's queue; called on that CPU with IRQs masked.
  void set(Unsigned64 wakeup, unsigned cpu);
  // Unlinks a set timeout.
  void reset();

  [[nodiscard]] bool is_set() const { return _pprev; }
  [[nodiscard]] bool has_fired() const { return _flags & Fired; }
  [[nodiscard]] Unsigned64 wakeup() const { return _wakeup; }
  // The next timeout of the same wake-up list; null at its end.
  [[nodiscard]] Timeout *next() const { return _next; }

private:
  void unlink();

  Timeout *_next = nullptr;
  // The link that points here; null while not queued.
  Timeout **_pprev = nullptr;
  Unsigned64 _wakeup = 0;
  Unsigned8 _flags = 0;
};

class Timeout_q
{
  friend class Timeout;

public:
  static constexpr unsigned Num_lists = 8;
  // Each list takes every eighth slot of 4096 microseconds.
  static constexpr unsigned Slot_shift = 12;

  static Per_cpu<Timeout_q> timeout_q;

  [[nodiscard]] static constexpr unsigned list_index(Unsigned64 time)
  { return (time >> Slot_shift) & (Num_lists - 1); }

  // The expiry walk of the owning CPU's tick, with IRQs masked: fires the
  // due timeouts of the slots passed since the last walk; the OR of their
  // results.
  [[nodiscard]] bool do_timeouts();

  // The first timeout of list i (sorted by wake-up time, earliest first).
  [[nodiscard]] Timeout *first(unsigned i) const { return _heads[i]; }
  [[nodiscard]] Unsigned64 last_walk() const { return _last_walk; }

private:
  void enqueue(Timeout *t);
  [[nodiscard]] bool expire_list(unsigned i, Unsigned64 now);

  Timeout *_heads[Num_lists] = {};
  // Kept all ones; the walk does not use it.
  Unsigned64 _spare = ~Unsigned64(0);
  Unsigned64 _last_walk = 0;
};
