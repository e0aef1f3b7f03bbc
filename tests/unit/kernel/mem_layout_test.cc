/*
 * Checks the bookkeeping behind the kernel's memory layout: a sorted list of address regions, the
 * table that translates between physical and kernel virtual addresses, and the mapping of device
 * registers. The first two are plain objects built afresh in each test. The register mapping works
 * on a fake page directory, whose entries and write count show whether a section was newly mapped
 * or reused.
 */
#include <gtest/gtest.h>

#include <vector>

#include "kernel_stubs.h"
#include "mem_layout.h"
#include "mem_region.h"
#include "page_dir_fake.h"

namespace {

// Copies the regions into pairs that can be compared as a whole, which also checks their order.
// Both bounds are inclusive.
std::vector<std::pair<Address, Address>> regions(Mem_region_map const &m)
{
  std::vector<std::pair<Address, Address>> v;
  for (unsigned i = 0; i < m.length(); ++i)
    v.emplace_back(m[i].start, m[i].end);
  return v;
}

using V = std::vector<std::pair<Address, Address>>;

TEST(Mem_region_map, AddKeepsSortedDisjointMergedRegions)
{
  Mem_region_map m;
  EXPECT_TRUE(m.add({0x5000, 0x5fff}));
  EXPECT_TRUE(m.add({0x1000, 0x1fff}));
  EXPECT_TRUE(m.add({0x9000, 0x9fff}));
  // The extra parentheses around V{...} are needed: the preprocessor would otherwise split the
  // macro arguments at the commas inside the braces.
  EXPECT_EQ(regions(m), (V{{0x1000, 0x1fff}, {0x5000, 0x5fff}, {0x9000, 0x9fff}}));
  // Adjacent but not overlapping: a region of its own.
  EXPECT_TRUE(m.add({0x2000, 0x2fff}));
  EXPECT_EQ(m.length(), 4u);
  // Overlapping several: one region.
  EXPECT_TRUE(m.add({0x2800, 0x9000}));
  // The new range touches the regions at 0x2000, 0x5000 and 0x9000. The result runs from the
  // lowest start to the highest end and fills the gaps between them.
  EXPECT_EQ(regions(m), (V{{0x1000, 0x1fff}, {0x2000, 0x9fff}}));
  // Empty ranges change nothing.
  EXPECT_TRUE(m.add({0x20000, 0x20000}));
  EXPECT_TRUE(m.add({0x30000, 0x20000}));
  EXPECT_EQ(m.length(), 2u);
}

TEST(Mem_region_map, SubCutsSplitsAndRemoves)
{
  Mem_region_map m;
  ASSERT_TRUE(m.add({0x0000, 0x3fff}));
  ASSERT_TRUE(m.add({0x8000, 0xbfff}));
  ASSERT_TRUE(m.add({0x10000, 0x13fff}));

  EXPECT_TRUE(m.sub({0x1000, 0x1fff}));        // split
  // Takes 0x3000 to 0x3fff off the piece left by the split and 0x8000 to 0x8fff off the next
  // region; the gap between them does not matter.
  EXPECT_TRUE(m.sub({0x3000, 0x8fff}));        // cut an end and a start
  EXPECT_TRUE(m.sub({0x10000, 0x13fff}));      // remove
  EXPECT_TRUE(m.sub({0x20000, 0x2ffff}));      // nothing there
  EXPECT_EQ(regions(m), (V{{0x0000, 0x0fff}, {0x2000, 0x2fff}, {0x9000, 0xbfff}}));
}

TEST(Mem_region_map, FullMapRefusesAnotherRegion)
{
  Mem_region_map m;
  for (Address i = 0; i < Mem_region_map::Max; ++i)
    ASSERT_TRUE(m.add({i * 0x2000, i * 0x2000 + 0xfff}));
  EXPECT_FALSE(m.add({0x100000, 0x100fff}));
  // The hole lies inside the first region, 0 to 0xfff, and would leave two pieces where only one
  // entry is available.
  EXPECT_FALSE(m.sub({0x100, 0x1ff}));           // a split needs an entry
  EXPECT_TRUE(m.add({0x0800, 0x27ff}));          // merging does not
  // The range from 0x800 to 0x27ff overlaps the first two regions and joins them, which frees one
  // entry.
  EXPECT_EQ(m.length(), Mem_region_map::Max - 1);
}

TEST(Pmem_table, TranslatesBothWaysAndRefusesOverlaps)
{
  Mem_layout::Pmem_table t;
  ASSERT_TRUE(t.add(0x00000000, 0xf0000000, 0x100000));
  ASSERT_TRUE(t.add(0x3a000000, 0xf0400000, 0x1000000));
  EXPECT_EQ(t.phys_to_pmem(0x000fffff), 0xf00fffffu);
  // The offset into the window is kept: 0x3a123456 - 0x3a000000 = 0x123456, added to 0xf0400000.
  EXPECT_EQ(t.phys_to_pmem(0x3a123456), 0xf0523456u);
  EXPECT_EQ(t.phys_to_pmem(0x00100000), Invalid_address);
  EXPECT_EQ(t.pmem_to_phys(0xf13fffff), 0x3affffffu);
  EXPECT_EQ(t.pmem_to_phys(0xf1400000), Invalid_address);

  // Starts on the last byte of the second window, so a single shared byte is enough to be refused.
  EXPECT_FALSE(t.add(0x3affffff, 0x10000000, 0x100000));   // physical overlap
  EXPECT_FALSE(t.add(0x10000000, 0xf00ff000, 0x100000));   // virtual overlap
  EXPECT_FALSE(t.add(0x10000000, 0x10000000, 0));
  EXPECT_FALSE(t.add(0xfff00000, 0x10000000, 0x200000));   // wraps
  ASSERT_TRUE(t.add(0x10000000, 0x10000000, 0x100000));
  ASSERT_TRUE(t.add(0x20000000, 0x20000000, 0x100000));
  EXPECT_FALSE(t.add(0x30000000, 0x30000000, 0x100000));   // a fifth window
  // Refused windows leave no entry behind; only the four successful ones count.
  EXPECT_EQ(t.count(), 4u);
}

class Mmio : public ::testing::Test
{
protected:
  // Empties the fake directory before each test, so that writes counts from zero.
  void SetUp() override { Page_dir_fake::clear(); }
};

TEST_F(Mmio, SameDeviceTwiceReusesSectionAndKeepsOffset)
{
  Address a = Kmem::mmio_remap(0x3f00b200, 0x100, false, false);
  ASSERT_EQ(Page_dir_fake::writes, 1u);
  EXPECT_EQ(a & 0xfffff, 0xb200u);
  Address s = a & ~Address(0xfffff);
  EXPECT_GE(s, Mem_layout::Registers_map_start);
  // The directory has one entry per 1 MiB, indexed by the virtual address >> 20.
  EXPECT_LT(s, Mem_layout::Registers_map_end);
  // Strongly ordered, never executable, kernel read/write, shareable.
  EXPECT_EQ(Page_dir_fake::entries[s >> 20], 0x3f000000u | 0x10412);

  EXPECT_EQ(Kmem::mmio_remap(0x3f00b200, 0x100, false, false), a);
  // Another device in the same physical 1 MiB shares the section; only the offset differs and no
  // entry is written.
  EXPECT_EQ(Kmem::mmio_remap(0x3f0b2800, 0x100, false, false), s | 0xb2800);
  EXPECT_EQ(Page_dir_fake::writes, 1u);
  EXPECT_EQ(Kmem::mmio_remap(0x3f000000, 0x100, false, false), s);
}

TEST_F(Mmio, RangeCrossingSectionsMapsEachAndHonoursAttributes)
{
  // The range ends at 0x40101000 and so crosses a 1 MiB boundary. It needs two sections at
  // consecutive virtual addresses, because the caller gets a single pointer for all of it.
  Address a = Kmem::mmio_remap(0x400ff000, 0x2000, true, true);
  ASSERT_EQ(Page_dir_fake::writes, 2u);
  Address s = a & ~Address(0xfffff);
  EXPECT_EQ(a & 0xfffff, 0xff000u);
  EXPECT_EQ(Page_dir_fake::entries[s >> 20], 0x40000000u | 0x1040a);
  EXPECT_EQ(Page_dir_fake::entries[(s >> 20) + 1], 0x40100000u | 0x1040a);
  // An address in the second section is found again although the flags differ; the existing entry
  // is reused and keeps its attributes.
  EXPECT_EQ(Kmem::mmio_remap(0x40100010, 4, false, false), (s + 0x100000) | 0x10);
  EXPECT_EQ(Page_dir_fake::writes, 2u);
}

TEST_F(Mmio, ExhaustedWindowIsFatal)
{
  // Each step asks for a new physical 1 MiB, so no section can be reused and the window must run
  // out. The loop has no end of its own and stops only through the failed assertion.
  EXPECT_KERNEL_DEATH(
    for (Address p = 0x80000000;; p += 0x100000)
      (void)Kmem::mmio_remap(p, 0x100, false, false),
    "dm < Mem_layout::Registers_map_end");
}

} // namespace
