#pragma once
// The scheduler object: through it a program learns which CPUs exist,
// places threads on CPUs with a priority and a quantum, and reads how long
// a CPU has idled. It is also an interrupt controller with one line, pin 0,
// that fires whenever an application CPU comes online. One static
// instance; it is never freed.

#include <new>

#include "kobject.h"
#include "one_pin_icu.h"
#include "qk/msgtag.h"
#include "qk/scheduler_proto.h"
#include "types.h"

class Irq;
namespace Qk { struct Utcb; }

// A set of CPUs as two message words: word 0 holds the granularity g in
// bits 24-31 (at most 24) and the offset in bits 0-23, rounded down to a
// multiple of 2^g; bit i of word 1 covers the CPUs offset + i * 2^g up to
// offset + (i + 1) * 2^g - 1.
class Sched_cpu_set
{
public:
  static constexpr unsigned Nr_cpus = Qk::Sched_max_cpus;
  static constexpr unsigned Max_granularity = 24;

  constexpr Sched_cpu_set(Mword w0, Mword map)
  : _g(w0 >> 24 > Max_granularity ? Max_granularity : w0 >> 24),
    _offset(w0 & 0xffffff & ~((Mword(1) << _g) - 1)),
    _map(map)
  {}

  [[nodiscard]] constexpr unsigned granularity() const { return _g; }
  [[nodiscard]] constexpr Mword offset() const { return _offset; }

  [[nodiscard]] constexpr bool contains(unsigned cpu) const
  {
    if (cpu < _offset)
      return false;
    Mword const bit = (cpu - _offset) >> _g;
    return bit <= 31 && (_map & (Mword(1) << bit));
  }

  // The lowest CPU of mask (a bit per CPU number) in the set, or
  // Nr_cpus when there is none.
  [[nodiscard]] constexpr unsigned first_of(Mword mask) const
  {
    for (unsigned c = _offset; c < Nr_cpus; ++c)
      if ((mask & (Mword(1) << c)) && contains(c))
        return c;
    return Nr_cpus;
  }

  // The CPUs of mask from the offset on, one bit per 2^g CPUs.
  [[nodiscard]] constexpr Mword bitmap_of(Mword mask) const
  {
    Mword r = 0;
    for (unsigned c = _offset; c < Nr_cpus; ++c)
      if (mask & (Mword(1) << c))
        r |= Mword(1) << ((c - _offset) >> _g);
    return r;
  }

  // Where run_thread places a thread: its home CPU when online and in the
  // set, else the caller's CPU when in the set, else the lowest present
  // CPU in the set, else Nr_cpus (no CPU).
  [[nodiscard]] constexpr unsigned choose(unsigned home, unsigned caller, Mword present,
                                          Mword online) const
  {
    if (home < Nr_cpus && (online & (Mword(1) << home)) && contains(home))
      return home;
    if (caller < Nr_cpus && contains(caller))
      return caller;
    return first_of(present);
  }

private:
  unsigned _g;
  Mword _offset;
  Mword _map;
};

class Scheduler final : public Kobject, public One_pin_icu
{
public:
  static Kobject_typeinfo const typeinfo;

  Scheduler() = default;
  ~Scheduler() override = default;

  [[nodiscard]] Kobject_dyn_type dyn_type() const override { return {&typeinfo, this}; }
  void invoke(Mword dst, Mword rights, Trap_state *f, Qk::Utcb *utcb) override;

  // The send phase: the reply tag, reply words in out. The caller's UTCB
  // takes the IPC error of a refused item.
  [[nodiscard]] qk_msgtag_t handle_op(Mword rights, qk_msgtag_t tag, Qk::Utcb *utcb,
                                      Qk::Utcb *out);

  // An application CPU has come online: hits the IRQ bound to pin 0.
  // To be called by the CPU's kernel thread once it is active for RCU.
  void cpu_online();

  // The chip part: one pin, edge-triggered, nothing to program.
  [[nodiscard]] char const *chip_type() const override { return "Sched"; }

  // Frees nothing: the object stays usable through other capabilities.
  static void operator delete(Scheduler *s, std::destroying_delete_t);

  // Builds the one instance (once).
  static void init();
  [[nodiscard]] static Scheduler *scheduler();

  // The consumed time (microseconds) of a CPU's kernel (idle) context; a
  // seam for tests.
  static Unsigned64 (*idle_consumed_time)(unsigned cpu);

private:
  [[nodiscard]] qk_msgtag_t sys_info(qk_msgtag_t tag, Qk::Utcb const *in, Qk::Utcb *out);
  [[nodiscard]] qk_msgtag_t sys_run_thread(Mword rights, qk_msgtag_t tag, Qk::Utcb *utcb);
  [[nodiscard]] qk_msgtag_t sys_idle_time(qk_msgtag_t tag, Qk::Utcb const *in, Qk::Utcb *out);
};
