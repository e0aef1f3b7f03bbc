#pragma once
// The ARM performance monitors: the cycle counter and the event counters
// that the trace buffer and the debugger read.

#include "types.h"

class Perf_cnt
{
public:
  // A counter reader of the trace buffer.
  using Reader = Unsigned64 (*)();

  // The debugger's view of event counter 0 or 1.
  struct Pmc_info
  {
    char name[12];
    char const *state;
  };

  // Per-CPU set-up when the counters are usable; installs the trace
  // buffer's readers of event counters 0 and 1.
  static void init();
  // ARMv7 debug or later on the boot CPU.
  [[nodiscard]] static bool usable();

  [[nodiscard]] static Unsigned64 read_cycle_cnt();
  // Event counter i, or the cycle counter when there is no such counter.
  [[nodiscard]] static Unsigned64 read_pmc(unsigned i);
  // The event type of counter i, 0 when there is no such counter.
  [[nodiscard]] static Mword read_event_type(unsigned i);
  // Counts `event` in counter i (0 or 1) and installs its reader.
  [[nodiscard]] static bool setup_pmc(unsigned i, Mword event);
  // Names counter i's event ("e%lx") for the debugger; false for i > 1.
  [[nodiscard]] static bool describe_pmc(unsigned i, Pmc_info *info);
  [[nodiscard]] static char const *type_name() { return "ACor"; }

  [[nodiscard]] static unsigned nr_counters() { return _nr_counters; }
  // The trace buffer's readers; 0 until installed.
  static Reader readers[2];

private:
  static unsigned _nr_counters;
};
