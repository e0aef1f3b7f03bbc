#pragma once
// The scheduler object's CPU information and idle times. Placing threads
// on CPUs is run_thread (qk_thread.h).

#include <stdint.h>

#include "qk/scheduler_proto.h"
#include "qk_caps.h"
#include "qk_ipc.h"

namespace Qk {

struct Sched_cpus
{
  uint32_t bitmap;  // present CPUs, one bit per 2^granularity from the offset
  uint32_t max_cpus;
};

[[nodiscard]] inline int scheduler_info(uint32_t scheduler, uint32_t set_word, Sched_cpus *cpus)
{
  Sched_msg const m(utcb());
  m.op() = Sched_info;
  m.set_word() = set_word;
  int r = result(call(scheduler, qk_msgtag_t(Proto_scheduler, 2, 0, 0)));
  if (r >= 0)
    *cpus = { m.cpu_bitmap(), m.max_cpus() };
  return r;
}

// The time in microseconds that the first online CPU of the set has spent
// idle.
[[nodiscard]] inline int idle_time(uint32_t scheduler, uint32_t set_word, uint32_t bitmap,
                                   uint64_t *us)
{
  Sched_msg const m(utcb());
  m.op() = Sched_idle_time;
  m.set_word() = set_word;
  m.set_bitmap() = bitmap;
  int r = result(call(scheduler, qk_msgtag_t(Proto_scheduler, 3, 0, 0)));
  if (r >= 0)
    *us = (static_cast<uint64_t>(m.time_hi()) << 32) | m.time_lo();
  return r;
}

} // namespace Qk
