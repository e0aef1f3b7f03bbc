/*
 * Checks the timer's scaling factors, its start-up on the boot CPU and on a second one, and its
 * tick handling, with the hardware counter and compare registers played by static variables. The
 * scaler tests are plain arithmetic. The others go through a fixture that boots two simulated CPUs
 * and installs a fresh kip, then call Timer::init before anything that depends on the frequency.
 * Results are read back from the fake registers, the kip clock and the per-CPU counts of tick
 * work.
 */
#include <gtest/gtest.h>

#include "cp15.h"
#include "cpu_sim.h"
#include "dispatch_hooks_fake.h"
#include "generic_timer.h"
#include "kernel_stubs.h"
#include "kip.h"
#include "kmem_pool.h"
#include "timer.h"

namespace {

struct Scaler_case
{
  // The ratio n/d is kept as mul / 2^32 * 2^shift, with mul cut to a whole number. For
  // 1000000000/19200000 = 52.08, a shift of 6 gives 0.8138, and 0.8138 * 2^32 is 3495253333.
  Mword n, d;
  Timer::Scaler expected;
};

TEST(Timer_scaler, KnownFrequencies)
{
  Scaler_case const cases[] = {
    { 1000000, 19200000, { 223696213, 0 } },
    { 1000000000, 19200000, { 3495253333u, 6 } },
    { 1000000, 62500000, { 68719476, 0 } },
    { 1000000000, 62500000, { 0x80000000u, 5 } },
    // Equal: the shift starts at 1.
    { 1000000, 1000000, { 0x80000000u, 1 } },
  };
  for (auto const &c : cases)
    {
      Timer::Scaler s = Timer::compute_scaler(c.n, c.d);
      EXPECT_EQ(s.mul, c.expected.mul) << c.n << "/" << c.d;
      EXPECT_EQ(s.shift, c.expected.shift) << c.n << "/" << c.d;
    }
}

TEST(Timer_scaler, ConversionTruncates)
{
  // 19200 counts at 19.2 MHz are exactly 1000 us, but the truncated mul puts the product just
  // below that. The nanosecond result also shows that the shift keeps fraction bits: cutting the
  // product to 15624 first would give 999936.
  EXPECT_EQ(Timer::compute_scaler(1000000, 19200000).convert(19200), 999u);
  EXPECT_EQ(Timer::compute_scaler(1000000000, 19200000).convert(19200), 999999u);
  EXPECT_EQ(Timer::compute_scaler(1000000, 62500000).convert(62500000), 999999u);
}

class Timer_test : public ::testing::Test
{
protected:
  void SetUp() override
  {
    Cpu_sim::boot({ 0, 1 });
    Generic_timer::freq = 62500000;
    Generic_timer::count = 1000;
    Generic_timer::cval = 0;
    // Slow-tick mode is static and would otherwise leak in from an earlier test.
    Timer::leave_slow_tick();
    kip = Test_kip();
    Kip::init(kip.kip());
    Dispatch_fake::reset();
  }

  Test_kip kip;
};

TEST_F(Timer_test, BootCpuFixesFrequencyIntervalAndScalers)
{
  Generic_timer::freq = 19200000;
  // A non-zero start value, so that the 0 expected below proves that init writes the register.
  Generic_timer::ctl = 5;
  Timer::init(0);

  EXPECT_EQ(Timer::frequency(), 19200000u);
  EXPECT_EQ(Timer::interval(), 19200u);
  EXPECT_EQ(Timer::us_scaler().mul, 223696213u);
  EXPECT_EQ(Timer::ns_scaler().shift, 6u);
  EXPECT_EQ(Generic_timer::ctl, 0u);
  EXPECT_EQ(Generic_timer::kctl, 2u);
}

TEST_F(Timer_test, ApCpuWithOtherFrequencyKeepsTheBootCpusValues)
{
  Timer::init(0);
  Generic_timer::freq = 19200000;
  testing::internal::CaptureStdout();
  Timer::init(1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "\n\e[31mKERNEL\e[m: Warning: Different frequency on AP CPUs\n");

  EXPECT_EQ(Timer::frequency(), 62500000u);
  EXPECT_EQ(Timer::interval(), 62500u);
  EXPECT_EQ(Timer::us_scaler().mul, 68719476u);
}

TEST_F(Timer_test, CpuWithoutGenericTimerStops)
{
  // Boot has to see the changed value, and init still stops after it is restored, so the feature
  // is judged by what boot recorded.
  Cp15::id_pfr_v[1] = 0x00001011;
  Cpu_sim::boot({ 0 });
  Cp15::id_pfr_v[1] = 0x00011011;
  EXPECT_THROW(
    {
      try
        {
          Timer::init(0);
        }
      catch (Kernel_panic const &e)
        {
          EXPECT_STREQ(e.what(), "CPU does not support the ARM generic timer");
          throw;
        }
    },
    Kernel_panic);
}

TEST_F(Timer_test, TickAdvancesFromTheLastCompareValue)
{
  Timer::init(0);
  // Compare value and counter are far apart on purpose: 5000 + 2 * 62500 = 130000 can only come
  // from the old compare value, so late handling adds no drift.
  Generic_timer::cval = 5000;
  Generic_timer::count = 900000;

  Timer::tick(0);
  Timer::tick(0);
  EXPECT_EQ(Generic_timer::cval, 5000u + 2 * 62500);
  EXPECT_EQ(kip.kip()->_clock_val, 2000u);
  EXPECT_EQ(Dispatch_fake::calls.tick_work[0], 2u);

  // Only CPU 0 moves the clock, by 1000 per tick; CPU 1 just does its tick work.
  Timer::tick(1);
  EXPECT_EQ(kip.kip()->_clock_val, 2000u);
  EXPECT_EQ(Dispatch_fake::calls.tick_work[1], 1u);
}

TEST_F(Timer_test, TickWorkAloneLeavesClockAndTimer)
{
  Timer::init(0);
  Generic_timer::cval = 5000;
  Timer::tick_work(0);
  EXPECT_EQ(Generic_timer::cval, 5000u);
  EXPECT_EQ(kip.kip()->_clock_val, 0u);
  EXPECT_EQ(Dispatch_fake::calls.tick_work[0], 1u);
}

TEST_F(Timer_test, RearmSetsTheNextTickFromNow)
{
  Timer::init(0);
  Generic_timer::count = 70000;
  // The counter is held still so that the sum is exact; the step is put back afterwards because
  // SetUp does not reset it.
  Generic_timer::step = 0;
  Timer::rearm();
  Generic_timer::step = 1;
  EXPECT_EQ(Generic_timer::cval, 70000u + 62500);
  EXPECT_EQ(Generic_timer::ctl, 1u);
}

TEST_F(Timer_test, SlowTickChangesTheIntervalOnce)
{
  Timer::init(0);
  Timer::leave_slow_tick();
  EXPECT_EQ(Timer::interval(), 62500u);

  // A repeated call must not scale again: 62500 becomes 625000, not 6250000, and leaving twice
  // must not divide twice.
  Timer::enter_slow_tick();
  Timer::enter_slow_tick();
  EXPECT_TRUE(Timer::slow_tick());
  EXPECT_EQ(Timer::interval(), 625000u);

  Timer::leave_slow_tick();
  Timer::leave_slow_tick();
  EXPECT_FALSE(Timer::slow_tick());
  EXPECT_EQ(Timer::interval(), 62500u);
}

}
