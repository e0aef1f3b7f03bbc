#pragma once
// What the test programs in the root pager's slot share: capability slots,
// UTCBs and stacks for their threads, starting threads on chosen CPUs,
// reports from those threads, sleeping and the KIP clock.
//
// The main thread waits only in closed receives: the root task's first
// page fault reaches it through the pager gate and stays queued there.

#include <stdint.h>

#include <initializer_list>

#include "qk_caps.h"
#include "qk_ipc.h"
#include "stest.h"

namespace Smp {

using Utest::Case;

inline constexpr unsigned Cpus = 4;
inline constexpr uint32_t All_cpus = (1u << Cpus) - 1;

[[nodiscard]] constexpr uint32_t cpu_bit(unsigned cpu) { return 1u << cpu; }

// The main thread's priority: the test threads run below it unless their
// case needs otherwise.
inline constexpr unsigned Main_prio = 30;

// The first test of every program: kernel-user memory for the UTCBs of new
// threads, and the main thread's priority.
void setup(Case &c);

[[nodiscard]] uint32_t new_slot();

struct Thread_spec
{
  void (*entry)();
  unsigned prio = 1;
  uint32_t cpus = cpu_bit(0);  // the CPU set handed to run_thread
  uint32_t arg = 0;            // the thread finds it with thread_arg()
};

[[nodiscard]] inline uint32_t thread_arg() { return Qk::utcb()->user[0]; }

// Creates a thread of the own task into *slot, places it with the
// scheduler and starts it; answers 0 or the first error number.
[[nodiscard]] int start_thread(Thread_spec const &spec, uint32_t *slot);

// The same, recording a failure in the case; answers the slot (0 on error).
[[nodiscard]] uint32_t start_thread(Case &c, Thread_spec const &spec);

// Removes own capabilities and deletes their objects.
void delete_caps(std::initializer_list<uint32_t> slots);

[[nodiscard]] constexpr uint16_t timeout_ms(unsigned ms)
{ return ms ? Qk::timeout_us(ms * 1000ull) : Qk::Timeout::Zero; }

// Receive timeouts for invocations whose send phase must not wait.
[[nodiscard]] constexpr uint32_t receive_within(unsigned ms)
{ return Qk::timeouts(Qk::Timeout::Never, timeout_ms(ms)); }

inline constexpr uint32_t One_second = Qk::timeouts(timeout_ms(1000), timeout_ms(1000));

void sleep_ms(unsigned ms);

// The kernel clock in microseconds.
[[nodiscard]] uint64_t now_us();

// A test thread's report: sends MR0..MR(words - 1) to the main thread.
void report(uint32_t label, unsigned words);

// Waits at most `ms` for the report of the thread in `thread`; answers 0
// with the words in MR0.. and the label in *label, or the IPC error.
[[nodiscard]] int receive_report(uint32_t thread, unsigned ms, uint32_t *label = nullptr);

} // namespace Smp
