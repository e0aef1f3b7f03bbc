/*
 * Programs the ARM performance monitors and reads them back for the trace buffer and the debugger.
 * Each access to them is gated by usable(), so without ARMv7 debug on the boot CPU counts read as
 * 0. init() must run first: it starts the counters and replaces the read_nothing entries, after
 * which setup_pmc() picks the events.
 */
#include "perf_cnt.h"

#include "cpu.h"
#include "kstdio.h"
#include "pmu.h"

unsigned Perf_cnt::_nr_counters = 1;

namespace {

Unsigned64 read_nothing() { return 0; }
Unsigned64 read_pmc0() { return Perf_cnt::read_pmc(0); }
Unsigned64 read_pmc1() { return Perf_cnt::read_pmc(1); }

constexpr Perf_cnt::Reader pmc_readers[2] = { read_pmc0, read_pmc1 };

// Enable, reset the event counters, reset the cycle counter.
constexpr Mword Pmcr_start = 7;
constexpr Mword Cycle_counter_bit = 1u << 31;
constexpr Mword User_access = 1;

}

Perf_cnt::Reader Perf_cnt::readers[2] = { read_nothing, read_nothing };

bool Perf_cnt::usable()
{
  Cpu const *boot = Cpu::boot_cpu();
  return boot && Cpu::has_v7_debug(boot->id_dfr0());
}

void Perf_cnt::init()
{
  if (!usable())
    return;

  // PMCR bits 11-15 give the number of event counters; with 4, the enable mask below is 0xf plus
  // bit 31.
  _nr_counters = (Pmu::pmcr() >> 11) & 0x1f;
  Pmu::set_pmcr(Pmcr_start);
  Pmu::set_pmcntenset(((1u << _nr_counters) - 1) | Cycle_counter_bit);
  Pmu::set_pmuserenr(User_access);

  readers[0] = pmc_readers[0];
  readers[1] = pmc_readers[1];
}

Unsigned64 Perf_cnt::read_cycle_cnt()
{
  return usable() ? Pmu::pmccntr() : 0;
}

Unsigned64 Perf_cnt::read_pmc(unsigned i)
{
  if (!usable())
    return 0;
  // A reader installed for an absent counter thus returns cycles.
  if (i >= _nr_counters)
    return Pmu::pmccntr();
  // PMXEVCNTR shows whichever counter PMSELR selects, so the selection must come first.
  Pmu::set_pmselr(i);
  return Pmu::pmxevcntr();
}

Mword Perf_cnt::read_event_type(unsigned i)
{
  if (!usable() || i >= _nr_counters)
    return 0;
  Pmu::set_pmselr(i);
  return Pmu::pmxevtyper();
}

bool Perf_cnt::setup_pmc(unsigned i, Mword event)
{
  if (i > 1)
    return false;
  if (usable() && i < _nr_counters)
    {
      Pmu::set_pmselr(i);
      Pmu::set_pmxevtyper(event);
    }
  readers[i] = pmc_readers[i];
  return true;
}

bool Perf_cnt::describe_pmc(unsigned i, Pmc_info *info)
{
  if (i > 1)
    return false;
  snprintf(info->name, sizeof(info->name), "e%lx", (unsigned long)(read_event_type(i) & 0xfff));
  info->state = "on";
  return true;
}
