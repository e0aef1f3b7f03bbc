/*
 * Tests CPU identification, the model-specific register setup, FPU identification and the
 * performance counters against simulated registers. A test loads register values, runs the kernel
 * code and checks the decoded fields, the values written back or the number of writes. The
 * registers are static and outlive a test, so fixtures reset what they use and put changed
 * identification values back.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "arm/cpu.h"
#include "arm/fpu.h"
#include "arm/perf_cnt.h"
#include "cp15.h"
#include "cpu_sim.h"
#include "pmu.h"

namespace {

struct Model_case
{
  Mword midr;
  bool found;
  Cpu::Aux_reg reg;
  Unsigned64 set;
};

TEST(Cpu_model, TableLookUp)
{
  Model_case const cases[] = {
    { 0x410fc075, true, Cpu::Aux_reg::Actlr, 0x40 },      // Cortex-A7 r0p5 (the emulator)
    { 0x410fd034, true, Cpu::Aux_reg::Cpuectlr, 0x40 },   // Cortex-A53 r0p4 (the board)
    { 0x412fc0f1, true, Cpu::Aux_reg::Actlr, 0x41 },      // Cortex-A15 r2p1: variant ignored
    { 0x410fd083, true, Cpu::Aux_reg::Cpuectlr, 0x40 },   // Cortex-A72
    { 0x410fb767, false, Cpu::Aux_reg::Actlr, 0 },        // ARM1176: not in the table
    { 0x510fc070, false, Cpu::Aux_reg::Actlr, 0 },        // other implementer
  };
  for (auto const &c : cases)
    {
      Cpu::Model const *m = Cpu::find_model(c.midr);
      ASSERT_EQ(m != nullptr, c.found) << std::hex << c.midr;
      // For a model that is not found, reg and set in the table are only fillers and are not
      // compared.
      if (m)
        {
          EXPECT_EQ(m->reg, c.reg) << std::hex << c.midr;
          EXPECT_EQ(m->set_value, c.set) << std::hex << c.midr;
        }
    }
}

class Cpu_model_apply : public ::testing::Test
{
protected:
  void SetUp() override
  {
    Cp15::actlr_writes = Cp15::cpuectlr_writes = 0;
  }
  // Later tests read the same register, so the A53 value goes back.
  void TearDown() override { Cp15::midr_v = 0x410fd034; }
};

TEST_F(Cpu_model_apply, SetsTheBitAndKeepsTheOthers)
{
  Cp15::midr_v = 0x410fd034;
  // Bits at both ends of the 64-bit value show that nothing is truncated or lost: 0x03 | 0x40
  // gives 0x43 and the upper half stays.
  Cp15::cpuectlr_v = 0x1234500000000003ull;
  Cpu::apply_model();
  EXPECT_EQ(Cp15::cpuectlr_v, 0x1234500000000043ull);
  EXPECT_EQ(Cp15::cpuectlr_writes, 1u);

  Cp15::midr_v = 0x410fc075;
  Cp15::actlr_v = 0x00006000;
  Cpu::apply_model();
  EXPECT_EQ(Cp15::actlr_v, 0x00006040u);
  EXPECT_EQ(Cp15::actlr_writes, 1u);
}

TEST_F(Cpu_model_apply, NoWriteWhenAlreadySetOrUnknown)
{
  Cp15::midr_v = 0x410fd034;
  // The wanted bit 0x40 is already set here; the second call has a MIDR without a table entry. The
  // zero counts at the end cover both.
  Cp15::cpuectlr_v = 0x40;
  Cpu::apply_model();
  Cp15::midr_v = 0x410fb767;
  Cpu::apply_model();
  EXPECT_EQ(Cp15::cpuectlr_writes, 0u);
  EXPECT_EQ(Cp15::actlr_writes, 0u);
}

TEST(Cpu_id, FeatureFields)
{
  // Bits 16 to 19 decide, and only the value 1 of those tried counts: 0 and 2 are refused.
  EXPECT_TRUE(Cpu::has_generic_timer(0x00011011));
  EXPECT_FALSE(Cpu::has_generic_timer(0x00001011));
  EXPECT_FALSE(Cpu::has_generic_timer(0x00021011));

  // Only the lowest four bits vary, and 4 to 9 are accepted.
  for (Mword v = 0; v < 16; ++v)
    EXPECT_EQ(Cpu::has_v7_debug(0x03010060 | v), v >= 4 && v <= 9) << v;
}

TEST(Cpu_id, InitReadsIdentificationAndCoreNumbers)
{
  Cpu_sim::boot({ 0, 1, 2 });
  Cpu::init_boot_cpu();

  Cpu const &c2 = Cpu::cpus.cpu(2);
  EXPECT_EQ(c2.number(), 2u);
  EXPECT_EQ(c2.phys_id(), 0x000f02u);
  EXPECT_EQ(c2.id_pfr1(), Cp15::id_pfr_v[1]);
  EXPECT_EQ(c2.id_dfr0(), Cp15::id_dfr0_v);
  EXPECT_EQ(c2.id_mmfr(3), Cp15::id_mmfr_v[3]);

  EXPECT_EQ(Cpu::boot_cpu(), &Cpu::cpus.cpu(0));
  EXPECT_TRUE(Cpu::online(0));

  EXPECT_EQ(Cpu::find_logical(0x000f01), 1u);
  // No CPU with core number 3 was booted, so the look-up gives Invalid.
  EXPECT_EQ(Cpu::find_logical(0x000f03), Cpu::Invalid);

  // The cluster field does not make a core number.
  Cpu_sim::run_on(2);
  EXPECT_EQ(Cpu::core(), 2u);
  EXPECT_EQ(Cpu::current(), 2u);
  Cpu_sim::run_on(0);
}

TEST(Fpu_id, FieldsAndRestoredState)
{
  // Reads from the top as 41, 03, 40, 7, 3, one group for each field checked below.
  Mword const fpsid = 0x41034073;   // VFPv3 of a Cortex-A7
  EXPECT_EQ(Fpu::implementer(fpsid), 0x41u);
  EXPECT_EQ(Fpu::subarch(fpsid), 0x03u);
  EXPECT_EQ(Fpu::part(fpsid), 0x40u);
  EXPECT_EQ(Fpu::variant(fpsid), 0x7u);
  EXPECT_EQ(Fpu::revision(fpsid), 0x3u);

  // Both arguments must agree: the feature word has to end in 2, and subarchitecture 1 is refused
  // even then.
  EXPECT_TRUE(Fpu::has_32_dregs(fpsid, 0x10110222));
  EXPECT_FALSE(Fpu::has_32_dregs(fpsid, 0x10110221));
  EXPECT_FALSE(Fpu::has_32_dregs(0x41014073, 0x10110222));

  // Bit 31 is cleared and bit 30 set, while the other bits pass through, as 0x1000001f shows.
  EXPECT_EQ(Fpu::restored_fpexc(0x80000000), 0x40000000u);
  EXPECT_EQ(Fpu::restored_fpexc(0x1000001f), 0x5000001fu);
}

class Perf_cnt_test : public ::testing::Test
{
protected:
  void SetUp() override
  {
    Cpu_sim::boot({ 0 });
    Cpu::init_boot_cpu();
    // The counter number sits in bits 11 to 15: 0x2000 >> 11 is 4. The counters get distinct
    // values so that a result tells which one was read.
    Pmu::pmcr_v = 0x41072000;
    Pmu::pmcntenset_v = 0;
    Pmu::pmccntr_v = 777;
    for (unsigned i = 0; i < 4; ++i)
      Pmu::evcnt[i] = 100 + i;
  }
  void TearDown() override { Cp15::id_dfr0_v = 0x03010066; }
};

TEST_F(Perf_cnt_test, InitStartsAllCounters)
{
  Perf_cnt::init();
  EXPECT_EQ(Perf_cnt::nr_counters(), 4u);
  EXPECT_EQ(Pmu::pmcr_v & 0xff, 7u);
  // Bits 0 to 3 enable the four event counters, bit 31 the cycle counter.
  EXPECT_EQ(Pmu::pmcntenset_v, 0x8000000fu);
  EXPECT_EQ(Pmu::pmuserenr_v, 1u);
  EXPECT_EQ(Perf_cnt::readers[0](), 100u);
  EXPECT_EQ(Perf_cnt::readers[1](), 101u);
  // Index 4, one past the last event counter, reads the cycle counter.
  EXPECT_EQ(Perf_cnt::read_pmc(4), 777u);
  EXPECT_EQ(Perf_cnt::read_cycle_cnt(), 777u);
}

TEST_F(Perf_cnt_test, OneCounterOnlyReadsCyclesForTheSecond)
{
  // 0x0800 >> 11 leaves one event counter, so the second reader falls back to cycles.
  Pmu::pmcr_v = 0x41070800;
  Perf_cnt::init();
  EXPECT_EQ(Perf_cnt::nr_counters(), 1u);
  EXPECT_EQ(Perf_cnt::readers[0](), 100u);
  EXPECT_EQ(Perf_cnt::readers[1](), 777u);
  EXPECT_EQ(Perf_cnt::read_event_type(1), 0u);
}

TEST_F(Perf_cnt_test, SetUpAndDescribe)
{
  Perf_cnt::init();
  EXPECT_TRUE(Perf_cnt::setup_pmc(1, 0x08));
  // Refused although the simulated unit has four counters.
  EXPECT_FALSE(Perf_cnt::setup_pmc(2, 0x08));
  EXPECT_EQ(Perf_cnt::read_event_type(1), 0x08u);

  Perf_cnt::Pmc_info info;
  ASSERT_TRUE(Perf_cnt::describe_pmc(1, &info));
  EXPECT_STREQ(info.name, "e8");
  EXPECT_STREQ(info.state, "on");
  EXPECT_FALSE(Perf_cnt::describe_pmc(2, &info));
  EXPECT_STREQ(Perf_cnt::type_name(), "ACor");
}

TEST_F(Perf_cnt_test, WithoutV7DebugEveryReaderGivesZero)
{
  Cp15::id_dfr0_v = 0x03010003;
  // SetUp already booted with the old debug field, so identification must run again to take in the
  // 3, which is below the accepted range.
  Cpu_sim::boot({ 0 });
  Cpu::init_boot_cpu();
  Pmu::pmcntenset_v = 0;
  Perf_cnt::init();
  EXPECT_EQ(Pmu::pmcntenset_v, 0u);
  // The counter still holds 100, so the zero comes from the reader itself.
  EXPECT_EQ(Perf_cnt::read_pmc(0), 0u);
  EXPECT_EQ(Perf_cnt::read_cycle_cnt(), 0u);
}

}
