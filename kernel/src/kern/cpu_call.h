#pragma once
// CPU calls: a function queued for another CPU, run there from its IPI
// handler; the issuer watches the wait word to learn that the record is
// free again.

#include "per_cpu_data.h"
#include "spin_list.h"
#include "types.h"

class Cpu_call
{
public:
  // Called with the data word and the executing CPU's number; true asks
  // for a reschedule.
  using Func = bool(Mword data, unsigned const &cpu);

  Cpu_call(Func *func, Mword data) : _data(data), _func(func) {}

  [[nodiscard]] static Cpu_call *of(Spin_list_item *i) { return reinterpret_cast<Cpu_call *>(i); }
  [[nodiscard]] Spin_list_item *link() { return &_link; }

  // The issuer marks the record busy before queueing it.
  void set_waiting() { __atomic_store_n(&_wait, 1, __ATOMIC_RELEASE); }
  [[nodiscard]] bool done() const { return !__atomic_load_n(&_wait, __ATOMIC_ACQUIRE); }

  // Runs the call on cpu and frees the record.
  [[nodiscard]] bool run(unsigned cpu);

  [[nodiscard]] Func *func() const { return _func; }
  [[nodiscard]] Mword data() const { return _data; }

private:
  // First, so that a queue item is the record.
  Spin_list_item _link;
  Mword _data;
  Func *_func;
  Mword _wait = 0;
};

class Cpu_call_queue : public Spin_list_head
{
public:
  static Per_cpu<Cpu_call_queue> queue;

  // Runs this CPU's queued calls, one at a time with the lock released
  // around each; true asks for a reschedule.
  [[nodiscard]] bool execute(unsigned cpu);
};
