#pragma once
// The per-CPU fixed-priority ready queue: a circular FIFO list of
// scheduling contexts for each of the 256 priorities, found in O(1)
// through a bitmap word per 32 priorities and a summary word over the
// bitmap. Also the CPU's running time slice and the timeout that ends it.
// Used only by its own CPU with interrupts disabled.

#include "per_cpu_data.h"
#include "sched_context.h"
#include "timeout.h"
#include "types.h"

class Context;
class Ready_queue_fp;

// Ends the running time slice of its CPU from the tick.
class Timeslice_timeout : public Timeout
{
public:
  explicit Timeslice_timeout(Ready_queue_fp *q) : _q(q) {}

  // The slice's owner gets a fresh budget and goes to the end of its
  // round; always asks for a reschedule.
  bool expired() override;

private:
  Ready_queue_fp *_q;
};

class Ready_queue_fp
{
public:
  static constexpr unsigned Num_prios = 256;
  static constexpr unsigned Num_words = Num_prios / 32;

  explicit Ready_queue_fp(unsigned cpu) : _cpu(cpu) {}
  Ready_queue_fp(Ready_queue_fp const &) = delete;
  Ready_queue_fp &operator=(Ready_queue_fp const &) = delete;

  // As the new head of its priority's list; nothing when already queued.
  void enqueue(Sched_context *s);
  // At the end of its priority's list; nothing when already queued.
  void enqueue_tail(Sched_context *s);
  // Nothing when not queued.
  void dequeue(Sched_context *s);

  // The head of the highest non-empty list, or null.
  [[nodiscard]] Sched_context *next_to_run() const { return _heads[_highest]; }

  // Starts s's time slice with its remaining budget; the running slice's
  // owner keeps what is left of its own (a full quantum when nothing is).
  void set_current_sched(Sched_context *s);
  // The time slice ended (expiry) or its owner left this queue.
  void invalidate_current() { _current = nullptr; }
  // The expiry of the running time slice; true: reschedule.
  [[nodiscard]] bool timeslice_expired();

  [[nodiscard]] Sched_context *current_sched() const { return _current; }
  [[nodiscard]] unsigned highest() const { return _highest; }
  [[nodiscard]] Unsigned32 summary() const { return _summary; }
  [[nodiscard]] Unsigned32 bitmap(unsigned word) const { return _bitmap[word]; }
  [[nodiscard]] Sched_context *head(unsigned prio) const { return _heads[prio]; }
  [[nodiscard]] Timeslice_timeout const &timeslice_timeout() const { return _timeslice; }
  [[nodiscard]] unsigned cpu() const { return _cpu; }

  // The context inside Context::schedule while it has interrupts open.
  Context *schedule_in_progress = nullptr;

private:
  void link(Sched_context *s, bool as_head);

  Unsigned32 _highest = 0;
  Unsigned32 _summary = 0;
  Unsigned32 _bitmap[Num_words] = {};
  Sched_context *_heads[Num_prios] = {};
  Sched_context *_current = nullptr;
  Timeslice_timeout _timeslice{this};
  unsigned _cpu;
};

// The ready queues of all CPUs; current() is the calling CPU's.
class Ready_queue_per_cpu : public Per_cpu<Ready_queue_fp>
{
public:
  [[nodiscard]] Ready_queue_fp &current();
};
