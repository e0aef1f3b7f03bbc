/*
 * Hands out capability slots, UTCBs and stacks, and builds running threads and tasks from them.
 * Slots and UTCBs come from counters that only go up, stacks from a ring; the counters are plain
 * variables without locking. setup comes first, since it adds the memory behind new_utcb and maps
 * the KIP that now_us reads.
 */
#include "env.h"

#include "layout.h"
#include "qk/kip.h"
#include "qk_factory.h"
#include "qk_task.h"
#include "qk_thread.h"

namespace Utest {

namespace {

// Kernel-user memory below the boot UTCB page: 128 UTCBs.
constexpr uint32_t Utcb_area = 0xbffe0000;
constexpr unsigned Utcb_area_order = 16;
constexpr uint32_t Utcb_size = sizeof(Qk::Utcb);

constexpr unsigned Stack_size = 2048;
constexpr unsigned Stacks = 32;
alignas(8) char stacks[Stacks][Stack_size];

uint32_t next_slot = 0x40;
uint32_t next_utcb = Utcb_area;
unsigned next_stack;

}

void add_utcb_area(Case &c)
{
  int r = Qk::task_add_ku_mem(Qk::Cap_own_task,
                              Qk_fpage::mem(Utcb_area, Utcb_area_order, 0));
  c.expect_eq("add kernel-user memory", r, 0);
}

void setup(Case &c)
{
  add_utcb_area(c);
  Qk::Utcb *u = Qk::utcb();
  u->bdr = Qk::buffer_descriptor(0, 0, 0);
  // The window must be open before the call, as the pager's reply maps the KIP into it.
  Qk::set_rcv_window(u, 0, Qk_fpage::mem(Kip_window, 12, 0));
  u->mr[0] = Pager_map_kip;
  auto a = Qk::call(Qk::Cap_pager, qk_msgtag_t(Pager_protocol, 1, 0, 0));
  c.expect_eq("KIP from the pager", Qk::result(a), 0);
  auto const *kip = reinterpret_cast<qk_kernel_info_t const volatile *>(Kip_window);
  c.expect_eq("KIP magic", kip->magic, Qk::Kip::Magic);
}

uint32_t new_slot()
{
  return next_slot++;
}

uint32_t new_utcb()
{
  uint32_t u = next_utcb;
  next_utcb += Utcb_size;
  return u;
}

uint32_t new_stack()
{
  // Wraps around: a test's threads are gone before the stacks come round.
  char *top = stacks[next_stack++ % Stacks] + Stack_size;
  return reinterpret_cast<uint32_t>(top);
}

// *slot is set before anything can fail, so a caller can hand it to delete_caps even after an
// error.
int start_thread(Thread_spec const &spec, uint32_t *slot)
{
  *slot = new_slot();
  int r = Qk::create_thread(Qk::Cap_factory, *slot);
  if (r)
    return r;
  uint32_t utcb = spec.utcb ? spec.utcb : new_utcb();
  r = Qk::thread_control(*slot, spec.task, utcb, spec.pager, spec.handler);
  if (r)
    return r;
  r = Qk::run_thread(Qk::Cap_scheduler, *slot, spec.prio, spec.quantum_us, spec.cpus);
  if (r)
    return r;
  // The address is valid here only for the own task. The word is written before thread_ex_regs
  // sets the entry, so thread_arg finds it.
  if (spec.task == Qk::Cap_own_task)
    reinterpret_cast<Qk::Utcb *>(utcb)->user[0] = spec.arg;
  return Qk::thread_ex_regs(*slot, reinterpret_cast<uint32_t>(spec.entry),
                            spec.stack ? spec.stack : new_stack());
}

uint32_t start_thread(Case &c, Thread_spec const &spec)
{
  uint32_t slot;
  int r = start_thread(spec, &slot);
  if (r)
    {
      c.fail() << "start thread: " << r;
      return 0;
    }
  return slot;
}

int create_task_with_pager(uint32_t *slot)
{
  *slot = new_slot();
  int r = Qk::create_task(Qk::Cap_factory, *slot, Qk_fpage::mem(0xbfff0000, 12, 0));
  if (r)
    return r;
  // The shift makes the slot number a send base: the gate lands in the same slot there, where
  // Thread_spec's default pager expects it.
  return Qk::task_map(*slot, Qk::Cap_own_task, Qk_fpage::obj(Qk::Cap_pager, 0, Qk_fpage::RWX),
                      Qk::Cap_pager << QK_CAP_SHIFT);
}

void delete_caps(std::initializer_list<uint32_t> slots)
{
  // Slots start at 0x40, so 0 can stand for one that was never filled.
  for (uint32_t s : slots)
    if (s)
      (void)Qk::delete_cap(s);
}

void sleep_ms(unsigned ms)
{
  (void)Qk::invoke(qk_msgtag_t(), Qk::Dest_self_receive, timeout_ms(0, ms));
}

uint64_t now_us()
{
  auto const *kip = reinterpret_cast<qk_kernel_info_t const volatile *>(Kip_window);
  uint32_t const volatile *clock = reinterpret_cast<uint32_t const volatile *>(&kip->_clock_val);
  uint32_t hi, lo;
  // The halves are read separately. If the clock passes from 0x0ffffffff to 0x100000000 in
  // between, hi = 0 and lo = 0 would pair up; the second look at the high word sees 1 and repeats
  // the read.
  do
    {
      hi = clock[1];
      lo = clock[0];
    }
  while (hi != clock[1]);
  return (static_cast<uint64_t>(hi) << 32) | lo;
}

} // namespace Utest
