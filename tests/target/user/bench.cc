// The benchmark suite: the system's main operations, counted with the PMU's
// cycle counter, which counts retired instructions when the emulator runs
// with -icount. Each figure is the median of several runs of many rounds,
// printed with the spread between the cheapest and the dearest run.

#include "bench_figure.h"
#include "env.h"
#include "layout.h"
#include "qk_factory.h"
#include "qk_gate.h"
#include "qk_semaphore.h"
#include "qk_task.h"
#include "qk_thread.h"
#include "test_threads.h"

using namespace Qk;
using Bench::cycle_counter;
using Bench::report;
using Bench::Runs;
using Bench::sort;

extern "C" char _end[];

namespace {

constexpr uint32_t Probe_label = 0x9c;

// The virtual counter and its frequency (user mode may read both).
uint64_t virtual_count()
{
  uint32_t lo, hi;
  asm volatile("isb \n mrrc p15, 1, %0, %1, c14" : "=r"(lo), "=r"(hi));
  return (static_cast<uint64_t>(hi) << 32) | lo;
}

uint32_t counter_frequency()
{
  uint32_t v;
  asm volatile("mrc p15, 0, %0, c14, c0, 0" : "=r"(v));
  return v;
}

void print(Utest::Text const &t)
{
  Utest::print_line(t);
}

Utest::Text named(char const *what)
{
  Utest::Text t;
  return t << what;
}

void fail(Utest::Text const &what, char const *step, int r)
{
  Utest::Text t;
  print(t << "BENCH: FAIL " << what << ": " << step << " answered " << r);
}

// Reads the cycle counter twice; without user access to the PMU this is an
// undefined instruction for the handler.
[[noreturn]] void pmu_probe()
{
  Utcb *u = utcb();
  u->mr[0] = cycle_counter();
  u->mr[1] = cycle_counter();
  (void)send(Cap_own_thread, qk_msgtag_t(0, 2, 0, 0), Timeouts_never, Probe_label);
  park();
}

// Answers whether the counter can be read and runs.
bool probe_counter()
{
  Utest::Text t;
  uint32_t probe;
  if (int r = Utest::start_thread({.entry = pmu_probe, .handler = Cap_own_thread}, &probe))
    {
      print(t << "BENCH: FAIL cannot start the probe thread: " << r);
      return false;
    }
  Invoke_result m = wait(Utest::One_second);
  Utest::delete_caps({probe});
  if (m.tag.label() == Proto_exception)
    {
      print(t << "BENCH: no user access to the PMU: reading the cycle counter raised an exception");
      return false;
    }
  if (result(m) != 0 || m.label != Probe_label)
    {
      print(t << "BENCH: FAIL no answer of the probe thread: " << result(m));
      return false;
    }
  if (utcb()->mr[0] == utcb()->mr[1])
    {
      print(t << "BENCH: the PMU cycle counter does not run");
      return false;
    }
  return true;
}

// Runs `step(i)` for i below `rounds`, after one run of warm-up; answers
// the instructions per round of each run into per_round, or the error that
// ended it.
template <typename Step>
int runs(unsigned rounds, uint32_t *per_round, Step step)
{
  for (unsigned run = 0; run <= Runs; ++run)
    {
      uint32_t const start = cycle_counter();
      for (unsigned i = 0; i < rounds; ++i)
        if (int r = step(i))
          return r;
      if (run)
        per_round[run - 1] = (cycle_counter() - start) / rounds;
    }
  return 0;
}

// One figure of `rounds` calls of `round` a run.
template <typename Round>
void figure(Utest::Text const &what, char const *unit, unsigned rounds, Round round)
{
  uint32_t per_round[Runs];
  if (int r = runs(rounds, per_round, [&](unsigned) { return round(); }))
    fail(what, "a round", r);
  else
    report(what, unit, rounds, per_round);
}

// ---- IPC round trips ----

enum Place { One_task, Two_tasks, Across_cpus };

char const *const place_names[] = {"one task", "two tasks", "across CPUs"};

// Answers each message with its words as they came: the round trips then
// measure the kernel's copy, not a server's work on the words.
[[noreturn]] void echo_words()
{
  Invoke_result r = wait();
  for (;;)
    r = r.tag.has_error() ? wait() : reply_and_wait(qk_msgtag_t(0, r.tag.words(), 0, 0));
}

// Starts an echo server at the place into *server (and its task into
// *task); answers 0 or the error.
int start_echo_server(Place p, uint32_t *server, uint32_t *task)
{
  *task = 0;
  switch (p)
    {
    case One_task:
      return Utest::start_thread({.entry = echo_words}, server);
    case Two_tasks:
      if (int r = Utest::create_task_with_pager(task))
        return r;
      return Utest::start_thread({.entry = echo_words, .task = *task, .utcb = 0xbfff0000},
                                 server);
    case Across_cpus:
      return Utest::start_thread({.entry = echo_words, .cpus = 2}, server);
    }
  return -QK_EINVAL;
}

void ipc_round_trips()
{
  static constexpr unsigned Word_counts[] = {0, 8, 63};
  for (Place p : {One_task, Two_tasks, Across_cpus})
    {
      uint32_t server, task;
      if (int r = start_echo_server(p, &server, &task))
        {
          fail(named(place_names[p]), "starting the server", r);
          Utest::delete_caps({server, task});
          continue;
        }
      for (unsigned words : Word_counts)
        {
          Utest::Text what;
          what << "ipc " << words << " words " << place_names[p];
          qk_msgtag_t const tag(0, words, 0, 0);
          figure(what, "call/reply-and-wait round trip", 1000,
                 [&] { return result(call(server, tag)); });
        }
      Utest::delete_caps({server, task});
    }
}

// ---- a page as a typed item ----

// The server's receive window in its own task, one page.
constexpr uint32_t Map_window = 0x10000000;

alignas(4096) char map_source[4096];

[[noreturn]] void map_server()
{
  Utcb *u = utcb();
  u->bdr = buffer_descriptor(0, 0, 0);
  set_rcv_window(u, 0, Qk_fpage::mem(Map_window, 12, Qk_fpage::RWX));
  Invoke_result r = wait();
  for (;;)
    {
      set_rcv_window(u, 0, Qk_fpage::mem(Map_window, 12, Qk_fpage::RWX));
      r = reply_and_wait(qk_msgtag_t(r.tag.has_error() ? -1 : 0, 0, 0, 0));
    }
}

void map_round_trip()
{
  Utest::Text const what = named("ipc map one page two tasks");
  uint32_t task = 0, server = 0;
  int r = Utest::create_task_with_pager(&task);
  if (!r)
    r = Utest::start_thread({.entry = map_server, .task = task, .utcb = 0xbfff0000}, &server);
  if (r)
    fail(what, "starting the server", r);
  else
    {
      map_source[0] = 1;  // mapped here before it is handed on
      figure(what, "round trip with a map item", 500, [&] {
        set_map_item(utcb(), 0, Qk_fpage::mem(reinterpret_cast<uint32_t>(map_source), 12,
                                              Qk_fpage::RW));
        return result(call(server, qk_msgtag_t(0, 0, 1, 0)));
      });
    }
  Utest::delete_caps({server, task});
}

// ---- page faults ----

// Fresh pages between the program's end and the top of the range that the
// root pager serves; each is touched once.
void page_faults()
{
  constexpr unsigned Rounds = 16;
  uint32_t page = (reinterpret_cast<uint32_t>(_end) + 0xfff) & ~0xfffu;
  if (page + (Runs + 1) * Rounds * 4096 > Utest::Roottask_hi)
    {
      fail(named("page fault root pager"), "finding fresh pages", -QK_ENOMEM);
      return;
    }
  figure(named("page fault root pager"), "first touch of a page", Rounds, [&] {
    (void)*reinterpret_cast<uint32_t volatile *>(page);
    page += 4096;
    return 0;
  });
}

// ---- objects through the factory ----

// Creating `Objects` objects into slots of their own, then deleting them,
// each timed as a figure; a deletion waits for the kernel's grace period.
template <typename Create>
void create_and_delete(char const *kind, Create create)
{
  constexpr unsigned Objects = 32;
  uint32_t slots[Objects];
  for (uint32_t &s : slots)
    s = Utest::new_slot();
  uint32_t created[Runs], deleted[Runs];
  int r = 0;
  for (unsigned run = 0; run <= Runs && !r; ++run)
    {
      uint32_t const start = cycle_counter();
      for (unsigned i = 0; i < Objects && !r; ++i)
        r = create(slots[i]);
      uint32_t const mid = cycle_counter();
      for (unsigned i = 0; i < Objects && !r; ++i)
        r = delete_cap(slots[i]);
      if (run)
        {
          created[run - 1] = (mid - start) / Objects;
          deleted[run - 1] = (cycle_counter() - mid) / Objects;
        }
    }
  Utest::Text c, d;
  c << "factory " << kind << " create";
  d << "factory " << kind << " delete (grace-period wait included)";
  if (r)
    {
      fail(c, "creating or deleting", r);
      return;
    }
  report(c, kind, Objects, created);
  report(d, kind, Objects, deleted);
}

void factory_objects()
{
  create_and_delete("thread", [](uint32_t slot) { return create_thread(Cap_factory, slot); });
  create_and_delete("gate",
                    [](uint32_t slot) { return create_gate(Cap_factory, slot, Cap_own_thread, 0); });
}

// ---- semaphores ----

uint32_t sem_ping, sem_pong;

[[noreturn]] void semaphore_partner()
{
  for (;;)
    {
      (void)semaphore_down(sem_ping);
      (void)irq_trigger(sem_pong);
    }
}

void semaphores()
{
  Utest::Text const what = named("semaphore up and down two threads");
  sem_ping = Utest::new_slot();
  sem_pong = Utest::new_slot();
  uint32_t partner = 0;
  int r = create_semaphore(Cap_factory, sem_ping);
  if (!r)
    r = create_semaphore(Cap_factory, sem_pong);
  if (!r)
    r = Utest::start_thread({.entry = semaphore_partner, .prio = 2}, &partner);
  if (r)
    fail(what, "setting up", r);
  else
    figure(what, "hand-over there and back", 500, [] {
      if (int r = irq_trigger(sem_ping))
        return r;
      return semaphore_down(sem_pong);
    });
  Utest::delete_caps({partner, sem_ping, sem_pong});
}

// ---- a software IRQ ----

uint32_t irq_slot;
uint32_t volatile irqs_seen;

[[noreturn]] void irq_handler()
{
  for (;;)
    if (!result(receive(irq_slot)))
      irqs_seen = irqs_seen + 1;
}

void software_irq()
{
  Utest::Text const what = named("irq trigger to handler thread");
  irq_slot = Utest::new_slot();
  uint32_t handler = 0;
  int r = create_irq(Cap_factory, irq_slot);
  // The handler runs above this thread: each trigger switches to it, and
  // its next receive switches back.
  if (!r)
    r = Utest::start_thread({.entry = irq_handler, .prio = 2}, &handler);
  if (!r)
    r = bind_thread(irq_slot, handler, 0x51);
  if (r)
    fail(what, "setting up", r);
  else
    {
      // The handler waits before the first trigger.
      Utest::sleep_ms(2);
      uint32_t const before = irqs_seen;
      figure(what, "trigger, delivery and the handler's next wait", 500,
             [] { return irq_trigger(irq_slot); });
      if (irqs_seen - before != (Runs + 1) * 500)
        fail(what, "counting the handler's messages", static_cast<int>(irqs_seen - before));
    }
  Utest::delete_caps({handler, irq_slot});
}

// ---- time slices ----

constexpr unsigned Slice_switches = 8;
constexpr unsigned No_owner = 2;

// What the two spinning threads share: who ran last, the counter value of
// each one's last look, and the switches seen.
uint32_t volatile slice_owner = No_owner;
uint32_t volatile slice_last[2];
uint32_t volatile slice_cost[Slice_switches];
uint32_t volatile slice_switches;
uint32_t slice_reporter;

// Each thread watches the counter: the first look after a switch, less the
// other thread's last look, is the cost of the switch. The owner is read
// before the counter, so a switch between the two reads only makes the
// next look late; the first switch may span this thread's own turn and is
// not counted.
[[noreturn]] void slice_spinner()
{
  uint32_t const me = Utest::thread_arg();
  bool first = true;
  while (slice_switches < Slice_switches)
    {
      uint32_t const owner = slice_owner;
      uint32_t const now = cycle_counter();
      if (owner != me)
        {
          if (owner != No_owner && slice_switches < Slice_switches)
            {
              if (!first)
                {
                  slice_cost[slice_switches] = now - slice_last[owner];
                  slice_switches = slice_switches + 1;
                }
              first = false;
            }
          slice_owner = me;
        }
      slice_last[me] = now;
    }
  (void)send(slice_reporter, qk_msgtag_t(), Timeouts_never);
  park();
}

void time_slices()
{
  Utest::Text const what = named("time slice switch");
  slice_reporter = Cap_own_thread;
  uint32_t a = 0, b = 0;
  // Short slices keep the run short; this thread waits meanwhile.
  int r = Utest::start_thread({.entry = slice_spinner, .quantum_us = 1000, .arg = 0}, &a);
  if (!r)
    r = Utest::start_thread({.entry = slice_spinner, .quantum_us = 1000, .arg = 1}, &b);
  if (r)
    fail(what, "starting the threads", r);
  else if (int w = result(wait(Utest::timeout_ms(0, 5000))))
    fail(what, "waiting for the threads", w);
  else
    {
      uint32_t costs[Slice_switches];
      for (unsigned i = 0; i < Slice_switches; ++i)
        costs[i] = slice_cost[i];
      sort(costs, Slice_switches);
      Utest::Text t;
      print(t << "BENCH: " << what << ": " << costs[Slice_switches / 2]
              << " instructions per switch between two spinning threads (median of "
              << Slice_switches << " switches, spread " << costs[Slice_switches - 1] - costs[0]
              << ")");
    }
  Utest::delete_caps({a, b});
}

// ---- boot ----

// Under -icount shift=0 the virtual clock advances one nanosecond per
// instruction (of all CPUs, idle time skipped ahead), so the counter at the
// root task's first instruction tells the boot's length.
uint64_t boot_count;

void boot_figure()
{
  uint64_t const ns = boot_count * 1000000000ull / counter_frequency();
  Utest::Text t;
  print(t << "BENCH: boot: " << static_cast<uint32_t>(ns)
          << " instructions from reset to the root task's first instruction (virtual time, all CPUs)");
}

void bench()
{
  boot_figure();
  if (!probe_counter())
    return;
  ipc_round_trips();
  map_round_trip();
  page_faults();
  factory_objects();
  software_irq();
  semaphores();
  time_slices();
}

}

extern "C" void qk_main(uint32_t)
{
  boot_count = virtual_count();
  Utest::run("setup", Utest::setup);
  bench();
  Utest::Text t;
  print(t << "BENCH: done");
}
