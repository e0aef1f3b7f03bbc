/*
 * Hands out capability slots, UTCBs and stacks from plain counters without a lock, so threads are
 * to be started from one thread at a time. setup has to run first, since new UTCBs lie in the
 * memory it adds. A started thread answers with report, which blocks without a timeout until
 * receive_report on its slot takes the words.
 */
#include "smp_env.h"

#include "qk/kip.h"
#include "qk_factory.h"
#include "qk_start.h"
#include "qk_task.h"
#include "qk_thread.h"

namespace Smp {

namespace {

// Kernel-user memory below the boot UTCB page: 128 UTCBs.
constexpr uint32_t Utcb_area = 0xbffe0000;
constexpr unsigned Utcb_area_order = 16;
constexpr uint32_t Utcb_area_end = Utcb_area + (1u << Utcb_area_order);

constexpr unsigned Stack_size = 4096;
constexpr unsigned Stacks = 24;
alignas(8) char stacks[Stacks][Stack_size];

uint32_t next_slot = 0x40;
uint32_t next_utcb = Utcb_area;
unsigned next_stack;

}

void setup(Case &c)
{
  c.expect_eq("add kernel-user memory",
              Qk::task_add_ku_mem(Qk::Cap_own_task,
                                  Qk_fpage::mem(Utcb_area, Utcb_area_order, 0)), 0);
  c.expect_eq("main thread's priority",
              Qk::run_thread(Qk::Cap_scheduler, Qk::Cap_own_thread, Main_prio), 0);
  auto const *kip = reinterpret_cast<qk_kernel_info_t const volatile *>(qk_start_regs.r0);
  c.expect_eq("KIP magic at r0", kip->magic, Qk::Kip::Magic);
}

uint32_t new_slot()
{
  return next_slot++;
}

int start_thread(Thread_spec const &spec, uint32_t *slot)
{
  *slot = new_slot();
  // UTCBs are not given back when a thread is deleted, so the area limits how many threads one
  // program can start.
  if (next_utcb >= Utcb_area_end)
    return -Qk::QK_ENOMEM;
  uint32_t utcb = next_utcb;
  next_utcb += sizeof(Qk::Utcb);
  int r = Qk::create_thread(Qk::Cap_factory, *slot);
  if (r)
    return r;
  // No pager: the root pager's own faults are resolved by the kernel.
  r = Qk::thread_control(*slot, Qk::Cap_own_task, utcb, 0, 0);
  if (r)
    return r;
  r = Qk::run_thread(Qk::Cap_scheduler, *slot, spec.prio, 0, spec.cpus);
  if (r)
    return r;
  // The argument has to be in place before thread_ex_regs sets the thread running.
  reinterpret_cast<Qk::Utcb *>(utcb)->user[0] = spec.arg;
  // Wraps around: a case's threads are gone before the stacks come round.
  char *stack = stacks[next_stack++ % Stacks] + Stack_size;
  return Qk::thread_ex_regs(*slot, reinterpret_cast<uint32_t>(spec.entry),
                            reinterpret_cast<uint32_t>(stack));
}

uint32_t start_thread(Case &c, Thread_spec const &spec)
{
  uint32_t slot;
  int r = start_thread(spec, &slot);
  if (r)
    {
      c.fail() << "start thread: " << r;
      // The slot was assigned before anything could fail, so a partly made thread is removed too.
      // Slots start at 0x40, which leaves 0 free to mean failure.
      delete_caps({slot});
      return 0;
    }
  return slot;
}

void delete_caps(std::initializer_list<uint32_t> slots)
{
  for (uint32_t s : slots)
    if (s)
      (void)Qk::delete_cap(s);
}

void sleep_ms(unsigned ms)
{
  (void)Qk::invoke(qk_msgtag_t(), Qk::Dest_self_receive, receive_within(ms));
}

uint64_t now_us()
{
  auto const *kip = reinterpret_cast<qk_kernel_info_t const volatile *>(qk_start_regs.r0);
  uint32_t const volatile *clock = reinterpret_cast<uint32_t const volatile *>(&kip->_clock_val);
  uint32_t hi, lo;
  // The halves are read separately, so the high one is read again: if the clock passes from
  // 0xffffffff to 0x100000000 in between, the old high half with the new low half would give 0.
  do
    {
      hi = clock[1];
      lo = clock[0];
    }
  while (hi != clock[1]);
  return (static_cast<uint64_t>(hi) << 32) | lo;
}

void report(uint32_t label, unsigned words)
{
  (void)Qk::send(Qk::Cap_own_thread, qk_msgtag_t(0, words, 0, 0), Qk::Timeouts_never, label);
}

int receive_report(uint32_t thread, unsigned ms, uint32_t *label)
{
  Qk::Invoke_result r = Qk::receive(thread, receive_within(ms));
  // The label is stored even when the receive failed, so check the result first.
  if (label)
    *label = r.label;
  return Qk::result(r);
}

} // namespace Smp
