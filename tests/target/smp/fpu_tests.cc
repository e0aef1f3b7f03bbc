// The FPU: register contents survive when threads take turns with it on
// one CPU and when a thread moves between CPUs meanwhile, and its
// identification registers can be read from user mode.

#include "qk_thread.h"
#include "smp_env.h"

using namespace Qk;
using Smp::Case;
using Smp::cpu_bit;

extern "C" void fpu_fill_wait_dump(uint64_t const *in, uint64_t *out, uint32_t timeouts);
extern "C" uint32_t fpu_fpsid();
extern "C" uint32_t fpu_mvfr0();

namespace {

constexpr uint32_t Report = 0xf0;

void fpsid(Case &c)
{
  struct Seen
  {
    uint32_t fpsid, again, mvfr0;
  } seen[Smp::Cpus] = {};
  for (unsigned cpu = 0; cpu < Smp::Cpus; ++cpu)
    {
      // The first read finds the FPU off for the thread, the second on.
      uint32_t t = Smp::start_thread(c, {.entry = [] {
                                           Utcb *u = utcb();
                                           u->mr[0] = fpu_fpsid();
                                           u->mr[1] = fpu_fpsid();
                                           u->mr[2] = fpu_mvfr0();
                                           Smp::report(Report, 3);
                                           park();
                                         },
                                         .cpus = cpu_bit(cpu)});
      if (t && c.expect_eq("report", Smp::receive_report(t, 1000), 0))
        seen[cpu] = { utcb()->mr[0], utcb()->mr[1], utcb()->mr[2] };
      Smp::delete_caps({t});
    }
  if (c.failed())
    return;
  c.expect_eq("FPSID implementer", seen[0].fpsid >> 24, 0x41);
  // The register test below relies on all 32 double registers.
  c.expect_eq("MVFR0 register count", seen[0].mvfr0 & 0xf, 2);
  for (unsigned cpu = 0; cpu < Smp::Cpus; ++cpu)
    {
      c.expect_eq("FPSID with the FPU on", seen[cpu].again, seen[cpu].fpsid);
      c.expect_eq("FPSID of every CPU", seen[cpu].fpsid, seen[0].fpsid);
      c.expect_eq("MVFR0 of every CPU", seen[cpu].mvfr0, seen[0].mvfr0);
    }
}

constexpr unsigned Dregs = 32;
constexpr unsigned Rounds = 40;

[[nodiscard]] constexpr uint64_t pattern(uint32_t seed, unsigned round, unsigned reg)
{ return (static_cast<uint64_t>(seed) << 48) | (static_cast<uint64_t>(round) << 32) | (reg * 0x01010101u); }

// Each round fills the registers with values of its own, gives the CPU
// away for a millisecond and counts the registers that came back changed;
// reports that count and the first bad round and register.
[[noreturn]] void fpu_user()
{
  uint32_t const seed = Smp::thread_arg();
  uint64_t in[Dregs], out[Dregs];
  uint32_t bad = 0, first = 0;
  for (unsigned r = 0; r < Rounds; ++r)
    {
      for (unsigned i = 0; i < Dregs; ++i)
        in[i] = pattern(seed, r, i);
      fpu_fill_wait_dump(in, out, Smp::receive_within(1));
      for (unsigned i = 0; i < Dregs; ++i)
        if (out[i] != in[i] && !bad++)
          first = (r << 8) | i;
    }
  Utcb *u = utcb();
  u->mr[0] = bad;
  u->mr[1] = first;
  Smp::report(Report, 2);
  park();
}

// Threads of the seeds 1, 2, ... on the given CPUs; while they run, the
// first one moves between its CPU and `other` `moves` times.
void take_turns(Case &c, std::initializer_list<unsigned> cpus, unsigned other, unsigned moves)
{
  uint32_t threads[4] = {};
  unsigned n = 0;
  for (unsigned cpu : cpus)
    {
      threads[n] = Smp::start_thread(c, {.entry = fpu_user, .prio = 5, .cpus = cpu_bit(cpu),
                                         .arg = n + 1});
      ++n;
    }
  unsigned const home = *cpus.begin();
  for (unsigned k = 0; k < moves && !c.failed(); ++k)
    {
      Smp::sleep_ms(4);
      c.expect_eq("move", run_thread(Cap_scheduler, threads[0], 5, 0,
                                     cpu_bit(k % 2 ? home : other)), 0);
    }
  for (unsigned i = 0; i < n && !c.failed(); ++i)
    {
      if (!c.expect_eq("report", Smp::receive_report(threads[i], 3000), 0))
        break;
      Utcb *u = utcb();
      if (u->mr[0])
        c.fail() << "thread " << i + 1 << ": " << u->mr[0] << " registers changed, first in round "
                 << (u->mr[1] >> 8) << ": d" << (u->mr[1] & 0xff);
    }
  Smp::delete_caps({threads[0], threads[1], threads[2], threads[3]});
}

void fpu_turns(Case &c)
{
  take_turns(c, {1, 1, 1}, 1, 0);
}

void fpu_moves(Case &c)
{
  take_turns(c, {1, 1, 2}, 2, 10);
}

}

extern "C" void qk_main(uint32_t)
{
  Stest::run("setup", Smp::setup);
  Stest::run("fpsid", fpsid);
  Stest::run("fpu_turns", fpu_turns);
  Stest::run("fpu_moves", fpu_moves);
  Stest::summary("smp_fpu");
}
