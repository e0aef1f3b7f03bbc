#pragma once
// The scheduler object's CPU information and idle times. Placing threads
// on CPUs is run_thread (qk_thread.h).

#include <stdint.h>

#include "qk_caps.h"
#include "qk_ipc.h"

namespace Qk {

enum Scheduler_op : uint32_t { Sched_info = 0, Sched_run_thread = 1, Sched_idle_time = 2 };

// Word 0 of a CPU set: each bitmap bit covers 2^granularity CPUs from the
// offset on.
[[nodiscard]] constexpr uint32_t cpu_set_word(unsigned granularity, unsigned offset)
{ return (granularity << 24) | (offset & 0xffffff); }

struct Sched_cpus
{
  uint32_t bitmap;  // present CPUs, one bit per 2^granularity from the offset
  uint32_t max_cpus;
};

[[nodiscard]] inline int scheduler_info(uint32_t scheduler, uint32_t set_word, Sched_cpus *cpus)
{
  Utcb *u = utcb();
  u->mr[0] = Sched_info;
  u->mr[1] = set_word;
  int r = result(call(scheduler, qk_msgtag_t(Proto_scheduler, 2, 0, 0)));
  if (r >= 0)
    *cpus = { u->mr[0], u->mr[1] };
  return r;
}

// The time in microseconds that the first online CPU of the set has spent
// idle.
[[nodiscard]] inline int idle_time(uint32_t scheduler, uint32_t set_word, uint32_t bitmap,
                                   uint64_t *us)
{
  Utcb *u = utcb();
  u->mr[0] = Sched_idle_time;
  u->mr[1] = set_word;
  u->mr[2] = bitmap;
  int r = result(call(scheduler, qk_msgtag_t(Proto_scheduler, 3, 0, 0)));
  if (r >= 0)
    *us = (static_cast<uint64_t>(u->mr[1]) << 32) | u->mr[0];
  return r;
}

} // namespace Qk
