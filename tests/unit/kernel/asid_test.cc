#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "arm/asid.h"
#include "kmem_pool.h"
#include "per_cpu_data.h"

namespace {

using Asid = Asid_alloc::Asid;

DEFINE_PER_CPU Per_cpu<Asid_alloc::Cpu_asids> test_slots;

constexpr unsigned Cpus = 4;
constexpr Mword Online = 0xf;

class Asid_test : public ::testing::Test
{
protected:
  void SetUp() override
  {
    Kmem_pool::setup_default();
    Per_cpu_data::reset_offsets();
    for (unsigned c = 0; c < Cpus; ++c)
      {
        ASSERT_TRUE(Per_cpu_data_alloc::alloc(c));
        test_slots.cpu(c) = Asid_alloc::Cpu_asids();
      }
  }

  // Switch cpu to the space; true when it must flush its TLB first.
  bool run(Asid &space, unsigned cpu) { return alloc.get(&space, cpu, Online); }

  // The live spaces of the current generation have distinct hardware ASIDs.
  void expect_unique(std::vector<Asid> const &spaces)
  {
    std::map<Mword, unsigned> seen;
    for (unsigned i = 0; i < spaces.size(); ++i)
      {
        if ((spaces[i] & ~Asid_alloc::Hw_mask) != alloc.generation())
          continue;
        auto [it, fresh] = seen.emplace(Asid_alloc::hw_asid(spaces[i]), i);
        EXPECT_TRUE(fresh) << "spaces " << it->second << " and " << i << " share ASID "
                           << std::hex << spaces[i];
      }
  }

  Asid_alloc alloc{test_slots};
};

TEST_F(Asid_test, FirstGenerationHandsOutIncreasingNumbers)
{
  Asid a = Asid_alloc::Invalid, b = Asid_alloc::Invalid;
  EXPECT_FALSE(run(a, 0));
  EXPECT_FALSE(run(b, 1));
  EXPECT_EQ(a, 0x101u);
  EXPECT_EQ(b, 0x102u);
  EXPECT_EQ(test_slots.cpu(0).active, a);
  EXPECT_EQ(test_slots.cpu(1).active, b);

  // Running again, or on another CPU, keeps the ASID.
  EXPECT_FALSE(run(a, 2));
  EXPECT_FALSE(run(b, 1));
  EXPECT_EQ(a, 0x101u);
  EXPECT_EQ(test_slots.cpu(2).active, a);
}

TEST_F(Asid_test, RolloverOnFourCpusKeepsRunningSpaces)
{
  // Spaces 1-3 run on CPUs 1-3; CPU 0 works through spaces until the
  // generation's 255 numbers are used.
  std::vector<Asid> spaces(300, Asid_alloc::Invalid);
  for (unsigned c = 1; c < Cpus; ++c)
    ASSERT_FALSE(run(spaces[c], c));
  unsigned next = Cpus;
  while (next < 255 + 1)
    ASSERT_FALSE(run(spaces[next++], 0));
  unsigned last_on_cpu0 = next - 1;
  EXPECT_EQ(Asid_alloc::hw_asid(spaces[last_on_cpu0]), 255u);
  expect_unique(spaces);

  std::vector<Asid> before = spaces;

  // The 256th space starts a new generation; CPU 0 flushes at once.
  unsigned fresh = next++;
  EXPECT_TRUE(run(spaces[fresh], 0));
  EXPECT_EQ(alloc.generation(), 0x200u);
  EXPECT_EQ(spaces[fresh] & ~Asid_alloc::Hw_mask, 0x200u);
  for (unsigned c = 1; c < Cpus; ++c)
    EXPECT_NE(Asid_alloc::hw_asid(spaces[fresh]), Asid_alloc::hw_asid(before[c]));
  EXPECT_NE(Asid_alloc::hw_asid(spaces[fresh]), Asid_alloc::hw_asid(before[last_on_cpu0]));

  // The spaces that were running keep their hardware ASIDs under the new
  // generation; every other CPU flushes once, on its first switch.
  for (unsigned c = 1; c < Cpus; ++c)
    {
      EXPECT_TRUE(run(spaces[c], c)) << c;
      EXPECT_EQ(spaces[c], (before[c] & Asid_alloc::Hw_mask) | 0x200) << c;
      EXPECT_FALSE(run(spaces[c], c)) << c;
    }
  EXPECT_FALSE(run(spaces[last_on_cpu0], 2));
  EXPECT_EQ(spaces[last_on_cpu0], 0x200u | 255);
  EXPECT_FALSE(run(spaces[fresh], 0));

  // Spaces that were not running get new numbers that avoid the kept ones.
  for (unsigned i = Cpus; i < 40; ++i)
    if (i != last_on_cpu0)
      {
        EXPECT_FALSE(run(spaces[i], i % Cpus)) << i;
        EXPECT_EQ(spaces[i] & ~Asid_alloc::Hw_mask, 0x200u);
      }
  expect_unique(spaces);
}

TEST_F(Asid_test, IdleCpuKeepsItsReservationOverTwoRollovers)
{
  // CPU 3 runs space p and then nothing while CPU 0 goes through two generations.
  Asid p = Asid_alloc::Invalid;
  ASSERT_FALSE(run(p, 3));
  Mword hw = Asid_alloc::hw_asid(p);

  std::vector<Asid> spaces(600, Asid_alloc::Invalid);
  unsigned i = 0;
  while (alloc.generation() != 0x300)
    {
      ASSERT_LT(i, spaces.size());
      (void)run(spaces[i++], 0);
      expect_unique(spaces);
      for (Asid s : spaces)
        if ((s & ~Asid_alloc::Hw_mask) == alloc.generation() && alloc.generation() > 0x100)
          {
            EXPECT_NE(Asid_alloc::hw_asid(s), hw);
          }
    }

  // One flush for CPU 3, although two rollovers passed.
  EXPECT_TRUE(run(p, 3));
  EXPECT_EQ(p, 0x300u | hw);
  EXPECT_FALSE(run(p, 3));
}

TEST_F(Asid_test, CarriedAsidStaysReservedForTheNextRollover)
{
  // CPU 3 runs p at the first rollover and nothing afterwards; p moves on
  // to CPU 2 under the new generation, and CPU 2 to other spaces.
  Asid p = Asid_alloc::Invalid;
  ASSERT_FALSE(run(p, 3));
  Mword hw = Asid_alloc::hw_asid(p);
  std::vector<Asid> spaces(600, Asid_alloc::Invalid);
  unsigned i = 0;
  while (alloc.generation() != 0x200)
    (void)run(spaces[i++], 0);
  EXPECT_TRUE(run(p, 2));
  EXPECT_EQ(p, 0x200u | hw);
  (void)run(spaces[i++], 2);
  while (alloc.generation() != 0x300)
    (void)run(spaces[i++], 0);

  // CPU 3's reservation now names p's ASID of the second generation.
  EXPECT_TRUE(run(p, 1));
  EXPECT_EQ(p, 0x300u | hw);
}

TEST_F(Asid_test, OfflineCpusTakeNoPart)
{
  // CPU 2 is offline: its slots are neither reserved nor asked to flush.
  test_slots.cpu(2).active = 0x105;
  std::vector<Asid> spaces(257, Asid_alloc::Invalid);
  for (Asid &s : spaces)
    (void)alloc.get(&s, 0, 0x1);
  EXPECT_EQ(alloc.generation(), 0x200u);
  EXPECT_EQ(test_slots.cpu(2).active, 0x105u);
  EXPECT_EQ(test_slots.cpu(2).reserved, Asid_alloc::Invalid);
  Asid fresh = Asid_alloc::Invalid;
  EXPECT_FALSE(alloc.get(&fresh, 1, 0x3));
}

} // namespace
