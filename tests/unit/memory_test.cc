// Free-RAM search over the RAM list and the reserved ranges.
#include <gtest/gtest.h>

#include "boot_lists.h"
#include "support.h"

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// Checks the searches for free memory, from the bottom up and from the top down, and the printed
// RAM map against hand-built lists. Each test creates a Boot_lists before it uses ram, regions or
// mem_manager, then fills the lists with ranges whose ends are inclusive. A search answers with
// the start of the block or with 0 when nothing fits, so address 0 itself must not come out as a
// hit.
TEST(Memory, FindFreeRamNeverHandsOutTheBottomOfMemory)
{
  Boot_lists lists;
  ram->add(Region(0, 0x3fffffff, ".ram", Region::Ram));

  EXPECT_EQ(mem_manager->find_free_ram(0x1000), 0x1000u);
  // With RAM starting at 0 and no alignment the hit is 8, which is also a multiple of 1 << 3; an
  // alignment of 4 rounds it up to 0x10.
  EXPECT_EQ(mem_manager->find_free_ram(0x10, 0, ~0ull, 0), 8u);
  EXPECT_EQ(mem_manager->find_free_ram(0x10, 0, ~0ull, 3), 8u);
  EXPECT_EQ(mem_manager->find_free_ram(0x10, 0, ~0ull, 4), 0x10u);
}

TEST(Memory, FindFreeRamTakesTheLowestGapInRamOrder)
{
  Boot_lists lists;
  ram->add(Region(0x100000, 0x1fffff, ".ram", Region::Ram));
  ram->add(Region(0x400000, 0x7fffff, ".ram", Region::Ram));
  regions->add(Region(0x100000, 0x1bffff, ".bootstrap", Region::Boot));
  regions->add(Region(0x1c1000, 0x1fffff, ".Module", Region::Boot));

  struct Case { uint64_t size, min, max; unsigned align; uint64_t expect; };
  // The reserved ranges leave just 0x1c0000 to 0x1c0fff free in the first region. A min of
  // 0x1c0001 rounds up to 0x1c1000, which is taken, so the search goes on to 0x400000.
  Case const cases[] = {
    { 0x1000, 0, ~0ull, 12, 0x1c0000 },       // the one free page of the first
    { 0x2000, 0, ~0ull, 12, 0x400000 },       // too big for it: second region
    { 0x1000, 0x1c0001, ~0ull, 12, 0x400000 },
    { 0x1000, 0x500001, ~0ull, 12, 0x501000 }, // min_addr inside a region
    { 0x1000, 0x400001, 0x4fffff, 20, 0 },    // aligned start beyond max_addr
    { 0x2000, 0, 0x401fff, 12, 0x400000 },    // ends exactly at max_addr
    { 0x2000, 0, 0x401ffe, 12, 0 },
    { 0x400000, 0, ~0ull, 22, 0x400000 },
    { 0x400001, 0, ~0ull, 12, 0 },            // bigger than any region
    { 0x1000, 0x2000, 0x1000, 12, 0 },        // empty window
  };
  for (Case const &c : cases)
    EXPECT_EQ(mem_manager->find_free_ram(c.size, c.min, c.max, c.align), c.expect)
      << std::hex << "size " << c.size << " min " << c.min << " max " << c.max;
}

TEST(Memory, FindFreeRamRevTakesTheHighestGap)
{
  Boot_lists lists;
  ram->add(Region(0x100000, 0x1fffff, ".ram", Region::Ram));
  ram->add(Region(0x400000, 0x7fffff, ".ram", Region::Ram));
  regions->add(Region(0x7ff000, 0x7fffff, ".top", Region::Arch));

  EXPECT_EQ(mem_manager->find_free_ram_rev(0x1000), 0x7fe000u);
  EXPECT_EQ(mem_manager->find_free_ram_rev(0x1000, 0, 0x1fffff), 0x1ff000u);
  EXPECT_EQ(mem_manager->find_free_ram_rev(0x400000), 0u);
  EXPECT_EQ(mem_manager->find_free_ram_rev(0x3ff000), 0x400000u);
  // The highest start that fits below 0x7ff000 is 0x6ff000; rounding down to a 4 MiB boundary
  // gives 0x400000.
  EXPECT_EQ(mem_manager->find_free_ram_rev(0x100000, 0, ~0ull, 22), 0x400000u);
  // Nothing can go at address 0.
  Boot_lists low;
  ram->add(Region(0, 0xfff, ".ram", Region::Ram));
  EXPECT_EQ(mem_manager->find_free_ram_rev(0x1000, 0, ~0ull, 0), 0u);
  EXPECT_EQ(mem_manager->find_free_ram_rev(0x10, 0, ~0ull, 0), 0xff0u);
}

TEST(Memory, RamAbove4GiBIsNotUsed)
{
  Boot_lists lists;
  // Started over without limits, so that the list can hold a range above 4 GiB and the zeros below
  // come from the search.
  lists.ram_list.init(lists.ram_store, Boot_lists::Ram_capacity, "RAM");
  ram->add(Region(0x100000000ull, 0x1ffffffffull, ".ram", Region::Ram));
  EXPECT_EQ(mem_manager->find_free_ram(0x1000), 0u);
  EXPECT_EQ(mem_manager->find_free_ram_rev(0x1000), 0u);

  ram->add(Region(0x10000, 0x1ffff, ".ram", Region::Ram));
  EXPECT_EQ(mem_manager->find_free_ram(0x1000), 0x10000u);
  EXPECT_EQ(mem_manager->find_free_ram_rev(0x1000), 0x1f000u);
}

TEST(Memory, DumpRamMapListsRegionsAndTotal)
{
  Boot_lists lists;
  // Ends are inclusive: 0x3c000000 bytes are 960 MiB or 983040 kB, and the second range adds 1 MiB
  // to make 961.
  ram->add(Region(0, 0x3bffffff, ".ram", Region::Ram));
  ram->add(Region(0x40000000, 0x400fffff, ".ram", Region::Ram));

  CaptureStdout();
  dump_ram_map(true);
  EXPECT_EQ(GetCapturedStdout(),
            "  RAM: 0000000000000000 - 000000003bffffff: 983040kB\n"
            "  RAM: 0000000040000000 - 00000000400fffff: 1024kB\n"
            "  Total RAM: 961MB\n");

  CaptureStdout();
  dump_ram_map();
  EXPECT_EQ(GetCapturedStdout().find("Total"), std::string::npos);
}
