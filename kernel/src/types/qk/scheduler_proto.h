#pragma once
// The scheduler protocol (label Proto_scheduler): the CPUs that exist,
// placing a thread on a CPU with a priority and a quantum, and the idle
// time of a CPU. The scheduler's interrupt pin answers the
// interrupt-controller protocol (qk/icu_proto.h).

#include <stdint.h>

#include "qk/proto.h"

namespace Qk {

enum Scheduler_op : uint32_t { Sched_info = 0, Sched_run_thread = 1, Sched_idle_time = 2 };

// Word 0 of a CPU set: each bitmap bit covers 2^granularity CPUs from the
// offset on.
[[nodiscard]] constexpr uint32_t cpu_set_word(unsigned granularity, unsigned offset)
{ return (granularity << 24) | (offset & 0xffffff); }

// The info reply's number of CPU numbers and its last word.
inline constexpr uint32_t Sched_max_cpus = 16;
inline constexpr uint32_t Sched_info_version = 2;

// Priority word of run_thread that announces an extended parameter block
// (its byte length in the quantum word), and that block's least size.
inline constexpr uint32_t Sched_param_extended = ~uint32_t(0);
inline constexpr uint32_t Sched_param_extended_min_bytes = 24;

template<typename U>
class Sched_msg : public Msg_words<U>
{
public:
  using Msg_words<U>::Msg_words;
  using Msg_words<U>::mr;

  // The CPU set of run_thread and idle time; info has only its word 0.
  [[nodiscard]] constexpr auto &set_word() const { return mr(1); }
  [[nodiscard]] constexpr auto &set_bitmap() const { return mr(2); }
  // run_thread; the parameter record is the words from MR1 on.
  [[nodiscard]] constexpr auto &prio() const { return mr(3); }
  [[nodiscard]] constexpr auto &quantum() const { return mr(4); }
  static constexpr unsigned Run_thread_words = 5;
  // Replies: info.
  [[nodiscard]] constexpr auto &cpu_bitmap() const { return mr(0); }
  [[nodiscard]] constexpr auto &max_cpus() const { return mr(1); }
  [[nodiscard]] constexpr auto &version() const { return mr(2); }
  // Replies: idle time.
  [[nodiscard]] constexpr auto &time_lo() const { return mr(0); }
  [[nodiscard]] constexpr auto &time_hi() const { return mr(1); }
};
template<typename U> Sched_msg(U *) -> Sched_msg<U>;

} // namespace Qk
