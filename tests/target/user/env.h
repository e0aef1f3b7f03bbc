#pragma once
// What the test programs in the root-task slot share: capability slots,
// UTCBs and stacks for the threads they create, starting threads, sleeping
// and the KIP clock.

#include <stdint.h>

#include <initializer_list>

#include "qk_caps.h"
#include "qk_ipc.h"
#include "utest.h"

namespace Utest {

// More kernel-user memory, where new_utcb places the UTCBs of new threads.
void add_utcb_area(Case &c);

// The first test of every program under the test pager: add_utcb_area,
// and the KIP mapped from the pager.
void setup(Case &c);

// A free capability slot of the own task.
[[nodiscard]] uint32_t new_slot();

// A fresh UTCB in the own task's kernel-user memory.
[[nodiscard]] uint32_t new_utcb();

// The top of a fresh stack.
[[nodiscard]] uint32_t new_stack();

struct Thread_spec
{
  void (*entry)();
  unsigned prio = 1;
  uint32_t quantum_us = 0;  // 0: the kernel's default time slice
  // Slots of the task the thread runs in.
  uint32_t handler = 0;
  uint32_t pager = Qk::Cap_pager;
  uint32_t task = Qk::Cap_own_task;  // a slot of the own task
  uint32_t utcb = 0;                 // 0: a fresh UTCB of the own task
  // For a thread of the own task: put into its UTCB's first user word.
  uint32_t arg = 0;
  uint32_t cpus = 1;  // the CPU set it may run on
  uint32_t stack = 0; // the top of its stack; 0: a fresh stack
};

// The argument that the thread's creator gave it.
[[nodiscard]] inline uint32_t thread_arg() { return Qk::utcb()->user[0]; }

// Creates a thread into *slot, binds it, places it on its CPUs and starts it
// at the entry; answers 0 or the first error number.
[[nodiscard]] int start_thread(Thread_spec const &spec, uint32_t *slot);

// The same, recording a failure in the case; answers the slot (0 on error).
[[nodiscard]] uint32_t start_thread(Case &c, Thread_spec const &spec);

// A task with a UTCB page at 0xbfff0000 and the pager gate in its slot 4,
// into *slot; answers 0 or the first error number.
[[nodiscard]] int create_task_with_pager(uint32_t *slot);

// Removes own capabilities and deletes their objects.
void delete_caps(std::initializer_list<uint32_t> slots);

// Blocks the calling thread for about `ms` milliseconds.
void sleep_ms(unsigned ms);

[[nodiscard]] constexpr uint32_t timeout_ms(unsigned snd_ms, unsigned rcv_ms)
{
  return Qk::timeouts(Qk::timeout_us(snd_ms * 1000ull), Qk::timeout_us(rcv_ms * 1000ull));
}

inline constexpr uint32_t One_second = timeout_ms(1000, 1000);

// The kernel clock in microseconds, from the KIP that setup mapped.
[[nodiscard]] uint64_t now_us();

} // namespace Utest
