#pragma once
// A scheduling context: what the per-CPU ready queue holds in place of a
// thread. Priority 0-255 (higher runs first), the length of a time slice
// and what is left of the current one, both in microseconds.

#include "types.h"

class Ready_queue_fp;
class Ready_queue_per_cpu;

class Sched_context
{
  friend class Ready_queue_fp;

public:
  static constexpr unsigned Max_prio = 255;
  static constexpr Unsigned64 Default_quantum = 10000;

  // The ready queues of all CPUs (ready_queue.h).
  static Ready_queue_per_cpu rq;

  Sched_context() = default;
  Sched_context(Sched_context const &) = delete;
  Sched_context &operator=(Sched_context const &) = delete;

  // Priority and quantum from the words of a scheduling-parameter record:
  // a type word (word 2) of 0 or above is the priority, with the quantum in
  // word 3; type -1 has the quantum in word 4 and the priority in the low
  // half of word 5. The remaining budget stays.
  void set(Mword const *param);

  [[nodiscard]] unsigned prio() const { return _prio; }
  // Only while not queued: the queue keeps a list per priority.
  void set_prio(unsigned p) { _prio = Unsigned16(p); }
  [[nodiscard]] Unsigned64 quantum() const { return _quantum; }
  [[nodiscard]] Unsigned64 left() const { return _left; }
  void set_left(Unsigned64 us) { _left = us; }
  [[nodiscard]] bool queued() const { return _next; }
  [[nodiscard]] Sched_context *next() const { return _next; }
  [[nodiscard]] Sched_context *prev() const { return _prev; }

private:
  // Circular list of the priority; null while not queued.
  Sched_context *_next = nullptr;
  Sched_context *_prev = nullptr;
  Unsigned16 _prio = 1;
  Unsigned64 _quantum = Default_quantum;
  Unsigned64 _left = Default_quantum;
};
