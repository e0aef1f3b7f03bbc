// The IPC benchmark: call / reply-and-wait round trips between two threads
// on one CPU, in one task and in two tasks, and between two CPUs, counted with the PMU's cycle
// counter (which counts instructions when the emulator runs with -icount).

#include "env.h"
#include "qk_thread.h"
#include "test_threads.h"

using namespace Qk;

namespace {

constexpr unsigned Warm_up = 100;
constexpr unsigned Rounds = 1000;
constexpr uint32_t Probe_label = 0x9c;

uint32_t cycle_counter()
{
  uint32_t v;
  asm volatile("mrc p15, 0, %0, c9, c13, 0" : "=r"(v));
  return v;
}

void print(Utest::Text const &t)
{
  Utest::print_line(t);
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

// Round trips from this thread to the server in `server`.
void measure(char const *what, uint32_t server)
{
  Utest::Text t;
  for (unsigned i = 0; i < Warm_up; ++i)
    if (int r = result(call(server, qk_msgtag_t(), Utest::One_second)))
      {
        print(t << "BENCH: FAIL " << what << ": call answered " << r);
        return;
      }
  uint32_t start = cycle_counter();
  for (unsigned i = 0; i < Rounds; ++i)
    (void)call(server, qk_msgtag_t());
  uint32_t spent = cycle_counter() - start;
  print(t << "BENCH: ipc " << what << ": " << spent / Rounds << " instructions per round trip");
}

void bench()
{
  if (!probe_counter())
    return;

  uint32_t local;
  if (int r = Utest::start_thread({.entry = Utest::echo_server}, &local))
    {
      Utest::Text t;
      print(t << "BENCH: FAIL cannot start the server: " << r);
      return;
    }
  measure("one task", local);
  Utest::delete_caps({local});

  uint32_t task = 0, remote = 0;
  int r = Utest::create_task_with_pager(&task);
  if (!r)
    r = Utest::start_thread({.entry = Utest::echo_server, .task = task, .utcb = 0xbfff0000}, &remote);
  if (r)
    {
      Utest::Text t;
      print(t << "BENCH: FAIL cannot start the server in another task: " << r);
    }
  else
    measure("two tasks", remote);
  Utest::delete_caps({remote, task});

  uint32_t other_cpu;
  if (int r = Utest::start_thread({.entry = Utest::echo_server, .cpus = 2}, &other_cpu))
    {
      Utest::Text t;
      print(t << "BENCH: FAIL cannot start the server on CPU 1: " << r);
      return;
    }
  measure("across CPUs", other_cpu);
  Utest::delete_caps({other_cpu});
}

}

extern "C" void qk_main(uint32_t)
{
  Utest::run("setup", Utest::setup);
  bench();
  Utest::Text t;
  print(t << "BENCH: done");
}
