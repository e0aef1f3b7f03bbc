// Threads on all four CPUs: the scheduler's view of the CPUs, IPC with
// words and capability items around a ring of threads on different CPUs,
// and threads that the scheduler moves between CPUs.

#include "qk_scheduler.h"
#include "qk_thread.h"
#include "smp_env.h"
#include "test_threads.h"

using namespace Qk;
using Smp::Case;
using Smp::cpu_bit;

namespace {

void scheduler_info(Case &c)
{
  struct { char const *what; uint32_t set; int result; uint32_t bitmap; } const cases[] = {
    { "one bit per CPU", cpu_set_word(0, 0), 0, 0xf },
    { "one bit per pair of CPUs", cpu_set_word(1, 0), 0, 0x3 },
    { "from CPU 2 on", cpu_set_word(0, 2), 0, 0x3 },
    { "offset 16", cpu_set_word(0, 16), -QK_ERANGE, 0 },
  };
  for (auto const &k : cases)
    {
      Sched_cpus cpus{};
      int r = Qk::scheduler_info(Cap_scheduler, k.set, &cpus);
      if (!c.expect_eq(k.what, r, k.result) || r)
        continue;
      c.expect_eq(k.what, cpus.bitmap, k.bitmap);
      c.expect_eq("CPU numbers", cpus.max_cpus, 16);
    }

  uint64_t t;
  c.expect_eq("idle time of CPU 3", idle_time(Cap_scheduler, 0, cpu_bit(3), &t), 0);
  c.expect_eq("idle time of CPU 4 (absent)", idle_time(Cap_scheduler, 0, cpu_bit(4), &t),
              -QK_EINVAL);
  c.expect_eq("idle time from offset 16", idle_time(Cap_scheduler, cpu_set_word(0, 16), 1, &t),
              -QK_EINVAL);
}

// `calls` calls with two words to an echo server, each checked; the
// server's place names it in a failure.
void echo_calls(Case &c, uint32_t server, unsigned calls, char const *place)
{
  constexpr uint32_t Label = 0x5c;
  uint32_t const to = timeouts(Smp::timeout_ms(300), Smp::timeout_ms(300));
  for (unsigned i = 0; server && i < calls; ++i)
    {
      Utcb *u = utcb();
      u->mr[0] = i;
      u->mr[1] = ~i;
      Invoke_result r = call(server, qk_msgtag_t(0, 2, 0, 0), to, Label);
      if (r.tag.has_error())
        {
          c.fail() << place << ", call " << i << ": IPC error " << u->error;
          break;
        }
      if (!c.expect_eq("reply tag", r.tag.raw, qk_msgtag_t(Label, 2, 0, 0).raw)
          || !c.expect_eq("first word", u->mr[0], i + 1)
          || !c.expect_eq("second word", u->mr[1], ~i + 1))
        break;
    }
}

// Calls to a server on each CPU, which answers at once: on another CPU the
// reply may come while the caller is still on its way into the receive.
void ipc_calls(Case &c)
{
  static char const *const places[] = {"CPU 0", "CPU 1", "CPU 2", "CPU 3"};
  for (unsigned cpu = 0; cpu < Smp::Cpus && !c.failed(); ++cpu)
    {
      uint32_t s = Smp::start_thread(c, {.entry = Utest::echo_server, .prio = 10,
                                         .cpus = cpu_bit(cpu)});
      echo_calls(c, s, 200, places[cpu]);
      Smp::delete_caps({s});
    }
}

// Calls across CPUs to a server that another CPU keeps moving between two
// CPUs: every call is answered, with its own words, however the server's
// CPU changes under it.
uint32_t volatile mover_target;
bool volatile moving;

[[noreturn]] void mover()
{
  for (unsigned i = 0; moving; ++i)
    (void)run_thread(Cap_scheduler, mover_target, 10, 0, cpu_bit(1 + i % 2));
  park();
}

void ipc_partner_moves(Case &c)
{
  uint32_t const s = Smp::start_thread(c, {.entry = Utest::echo_server, .prio = 10,
                                           .cpus = cpu_bit(1)});
  mover_target = s;
  moving = true;
  uint32_t const m = s ? Smp::start_thread(c, {.entry = mover, .prio = 10, .cpus = cpu_bit(3)}) : 0;
  if (m)
    echo_calls(c, s, 400, "moving server");
  moving = false;
  Smp::sleep_ms(10);
  Smp::delete_caps({m, s});
}

// A server on another CPU that takes a call and dies before it replies:
// nothing comes from the dead thread, the caller's wait for the reply ends
// with its receive timeout, and its next call across CPUs goes through.
[[noreturn]] void silent_server()
{
  for (;;)
    (void)wait();
}

[[noreturn]] void killer()
{
  Smp::sleep_ms(20);
  Smp::delete_caps({Smp::thread_arg()});
  park();
}

void ipc_partner_dies(Case &c)
{
  uint32_t const s = Smp::start_thread(c, {.entry = silent_server, .prio = 10,
                                           .cpus = cpu_bit(1)});
  uint32_t const k = s ? Smp::start_thread(c, {.entry = killer, .prio = 10, .cpus = cpu_bit(2),
                                               .arg = s})
                       : 0;
  if (!k)
    return;
  Invoke_result r = call(s, qk_msgtag_t(0, 0, 0, 0), Smp::receive_within(200));
  c.expect("failed", r.tag.has_error());
  c.expect_eq("IPC error", utcb()->error, uint32_t(Ipc_recv_timeout));
  Smp::delete_caps({k});
  uint32_t const e = Smp::start_thread(c, {.entry = Utest::echo_server, .prio = 10,
                                           .cpus = cpu_bit(1)});
  if (e)
    {
      utcb()->mr[0] = 7;
      c.expect_eq("next call", result(call(e, qk_msgtag_t(0, 1, 0, 0), Smp::One_second)), 0);
      c.expect_eq("its answer", utcb()->mr[0], 8u);
    }
  Smp::delete_caps({e});
}

// The ring: member i runs on CPU i. Main calls member 0 with the
// capabilities of members 1-3 as items; each member calls the next through
// the first capability it received and passes the others on, so member 3
// gets none. Every member adds its number to the path on the way out and to
// the way back on the return.
constexpr unsigned Ring = 4;
constexpr uint32_t Ring_slot = 0x20;  // member i receives into Ring_slot + 4 i ...
constexpr uint32_t Ring_label = 0x71;
// Word 0 of a received capability item: the map bit and the flexpage type.
constexpr uint32_t Received_cap_item = 0x38;

// What went wrong at a member, in the third reply word with the member's
// number in bits 8-15 (and a failed call's IPC error from bit 16).
enum Ring_fault : uint32_t
{
  Ring_bad_message = 1,
  Ring_bad_item = 2,
  Ring_call_failed = 3,
};

[[noreturn]] void ring_member()
{
  unsigned const me = Smp::thread_arg();
  uint32_t const first = Ring_slot + 4 * me;
  Utcb *u = utcb();
  for (;;)
    {
      u->bdr = buffer_descriptor(0, 0, 0);
      for (unsigned k = 0; k < Ring - 1; ++k)
        set_rcv_slot(u, k, first + k);
      u->br[Ring - 1] = 0;
      Invoke_result r = wait();
      unsigned const items = r.tag.items();
      uint32_t path = (u->mr[0] << 4) | (me + 1), back = 0, fault = 0;
      if (r.tag.has_error() || r.tag.words() != 2 || r.label != Ring_label
          || items != Ring - 1 - me)
        fault = Ring_bad_message;
      for (unsigned k = 0; !fault && k < items; ++k)
        if (u->mr[2 + 2 * k] != Received_cap_item)
          fault = Ring_bad_item;
      if (fault)
        fault |= me << 8;
      else if (items)
        {
          u->mr[0] = path;
          u->mr[1] = 0;
          for (unsigned k = 1; k < items; ++k)
            set_map_item(u, 2 * k, Qk_fpage::obj(first + k, 0, Qk_fpage::RWX));
          // Shorter further down the ring, so the failing member is the
          // one that reports.
          uint16_t const to = Smp::timeout_ms(500 * (Ring - me));
          Invoke_result n = call(first, qk_msgtag_t(0, 2, items - 1, 0), timeouts(to, to),
                                 Ring_label);
          if (n.tag.has_error() || n.tag.words() != 3)
            fault = Ring_call_failed | (me << 8) | (u->error << 16);
          else
            {
              path = u->mr[0];
              back = u->mr[1];
              fault = u->mr[2];  // a later member's, with its number
            }
        }
      u->mr[0] = path;
      u->mr[1] = (back << 4) | (me + 1);
      u->mr[2] = fault;
      (void)reply(qk_msgtag_t(0, 3, 0, 0));
    }
}

void ipc_ring(Case &c)
{
  uint32_t members[Ring] = {};
  for (unsigned i = 0; i < Ring; ++i)
    members[i] = Smp::start_thread(c, {.entry = ring_member, .prio = 10, .cpus = cpu_bit(i),
                                       .arg = i});
  if (!c.failed())
    {
      for (unsigned round = 0; round < 10; ++round)
        {
          Utcb *u = utcb();
          u->mr[0] = 0;
          u->mr[1] = 0;
          for (unsigned k = 1; k < Ring; ++k)
            set_map_item(u, 2 * k, Qk_fpage::obj(members[k], 0, Qk_fpage::RWX));
          uint16_t const to = Smp::timeout_ms(500 * (Ring + 1));
          Invoke_result r = call(members[0], qk_msgtag_t(0, 2, Ring - 1, 0), timeouts(to, to),
                                 Ring_label);
          if (r.tag.has_error())
            {
              c.fail() << "round " << round << ": IPC error " << u->error;
              break;
            }
          if (u->mr[2])
            {
              c.fail() << "round " << round << ": member fault " << Utest::hex(u->mr[2]);
              break;
            }
          if (!c.expect_eq("reply tag", r.tag.raw, qk_msgtag_t(0, 3, 0, 0).raw)
              || !c.expect_eq("path out", u->mr[0], 0x1234)
              || !c.expect_eq("path back", u->mr[1], 0x4321))
            break;
        }
    }
  Smp::delete_caps({members[0], members[1], members[2], members[3]});
}

// Counts for ever: shows the CPU it runs on by keeping that CPU from idling.
uint32_t volatile spins;

[[noreturn]] void spinner()
{
  for (;;)
    spins = spins + 1;
}

// The CPUs that idled far less than the idlest one during a window, and
// whether the spinner made progress meanwhile. Compared with each other,
// not with the window: on a loaded host the emulator loses ticks, and every
// idle CPU then counts less idle time than the window had.
struct Busy
{
  uint32_t cpus;
  bool spinning;
};

Busy watch(Case &c)
{
  constexpr unsigned Window_ms = 300;
  uint64_t before[Smp::Cpus], after[Smp::Cpus];
  for (unsigned i = 0; i < Smp::Cpus; ++i)
    c.expect_eq("idle time", idle_time(Cap_scheduler, 0, cpu_bit(i), &before[i]), 0);
  uint32_t const s = spins;
  Smp::sleep_ms(Window_ms);
  Busy b{0, spins != s};
  uint64_t idle[Smp::Cpus];
  uint64_t most = 0;
  for (unsigned i = 0; i < Smp::Cpus; ++i)
    {
      c.expect_eq("idle time", idle_time(Cap_scheduler, 0, cpu_bit(i), &after[i]), 0);
      idle[i] = after[i] - before[i];
      if (idle[i] > most)
        most = idle[i];
    }
  for (unsigned i = 0; i < Smp::Cpus; ++i)
    if (idle[i] * 8 < most)
      b.cpus |= cpu_bit(i);
  return b;
}

bool expect_on(Case &c, char const *what, unsigned cpu)
{
  Busy b = watch(c);
  if (c.failed())
    return false;
  if (b.cpus == cpu_bit(cpu) && b.spinning)
    return true;
  Busy b2 = watch(c);
  c.fail() << what << ": busy CPUs " << Utest::hex(b.cpus) << ", spinning " << b.spinning
           << ", want CPU " << cpu << " then " << Utest::hex(b2.cpus);
  return false;
}

void cpu_moves(Case &c)
{
  uint32_t t = Smp::start_thread(c, {.entry = spinner, .prio = 1, .cpus = cpu_bit(1)});
  if (!t || !expect_on(c, "placed", 1))
    {
      Smp::delete_caps({t});
      return;
    }
  struct { char const *what; uint32_t cpus; int result; unsigned cpu; } const steps[] = {
    { "moved to CPU 2", cpu_bit(2), 0, 2 },
    { "kept on its CPU within a larger set", 0xe, 0, 2 },
    { "moved to CPU 3", cpu_bit(3), 0, 3 },
    { "empty CPU set", 0, -QK_EINVAL, 3 },
    { "moved back to CPU 1", cpu_bit(1), 0, 1 },
  };
  for (auto const &s : steps)
    if (!c.expect_eq(s.what, run_thread(Cap_scheduler, t, 1, 0, s.cpus), s.result)
        || !expect_on(c, s.what, s.cpu))
      break;
  Smp::delete_caps({t});
}

void run_thread_errors(Case &c)
{
  uint32_t t = Smp::start_thread(c, {.entry = spinner, .prio = 1, .cpus = cpu_bit(2)});
  if (!t)
    return;
  c.expect_eq("priority -2", run_thread(Cap_scheduler, t, static_cast<unsigned>(-2), 0, 0xf),
              -QK_ERANGE);
  c.expect_eq("not a thread", run_thread(Cap_scheduler, Cap_log, 1, 0, 0xf), -QK_EINVAL);
  utcb()->mr[0] = Sched_run_thread;
  c.expect_eq("no thread item",
              result(call(Cap_scheduler, qk_msgtag_t(Proto_scheduler, 5, 0, 0))), -QK_EINVAL);
  (void)expect_on(c, "still on CPU 2 after the refusals", 2);
  Smp::delete_caps({t});
}

}

extern "C" void qk_main(uint32_t)
{
  Stest::run("setup", Smp::setup);
  Stest::run("scheduler_info", scheduler_info);
  Stest::run("ipc_calls", ipc_calls);
  Stest::run("ipc_ring", ipc_ring);
  Stest::run("ipc_partner_moves", ipc_partner_moves);
  Stest::run("ipc_partner_dies", ipc_partner_dies);
  Stest::run("cpu_moves", cpu_moves);
  Stest::run("run_thread_errors", run_thread_errors);
  Stest::summary("smp_cpus");
}
