#include <gtest/gtest.h>

#include <set>

#include "pager0_fixture.h"

namespace {

class Pool_slab_test : public Pager0_fixture {};

TEST_F(Pool_slab_test, PoolMergesNeighboursAndHandsOutAlignedPages)
{
  char *mem = host_pages(4);
  // Given out of order; the middle joins them into one block.
  pool.add(mem + 2 * Page, 2 * Page);
  pool.add(mem + 16, Page - 16);
  pool.add(mem + Page, Page);
  EXPECT_EQ(pool.total(), 4 * Page - 16);
  EXPECT_EQ(pool.available(), 4 * Page - 16);

  // The first whole aligned page is the block's second; the remainder in
  // front of it stays.
  EXPECT_EQ(pool.take_page(), mem + Page);
  EXPECT_EQ(pool.take_page(), mem + 2 * Page);
  EXPECT_EQ(pool.take_page(), mem + 3 * Page);
  EXPECT_EQ(pool.take_page(), nullptr);
  EXPECT_EQ(pool.available(), Page - 16);

  // A page back: listed again, not counted again.
  pool.free(mem + 2 * Page, Page);
  EXPECT_EQ(pool.total(), 4 * Page - 16);
  EXPECT_EQ(pool.take_page(), mem + 2 * Page);
}

TEST_F(Pool_slab_test, SlabsOf169Objects)
{
  seed_pool(2);
  std::set<uintptr_t> pages;
  std::vector<void *> objs;
  for (unsigned i = 0; i < 170; ++i)
    {
      void *p = slab.alloc();
      ASSERT_NE(p, nullptr);
      objs.push_back(p);
      pages.insert(reinterpret_cast<uintptr_t>(p) & ~uintptr_t(Page - 1));
    }
  EXPECT_EQ(pages.size(), 2u);
  EXPECT_EQ(slab.slabs(), 2u);
  EXPECT_EQ(slab.capacity(), 338u);
  EXPECT_EQ(slab.in_use(), 170u);
  // Objects lie in the first 4056 bytes of their page, none shared.
  std::set<void *> distinct(objs.begin(), objs.end());
  EXPECT_EQ(distinct.size(), objs.size());
  for (void *p : objs)
    EXPECT_LE((reinterpret_cast<uintptr_t>(p) & (Page - 1)) + 24, 4056u);

  // Null and objects of another cache are ignored.
  Memory_pool other_pool;
  other_pool.add(host_pages(1), Page);
  Node_slab other(other_pool);
  void *foreign = other.alloc();
  slab.free(foreign);
  slab.free(nullptr);
  EXPECT_EQ(slab.in_use(), 170u);
  other.free(foreign);
  for (void *p : objs)
    slab.free(p);
}

TEST_F(Pool_slab_test, AtMostTwoWhollyFreeSlabsStay)
{
  seed_pool(3);
  std::vector<void *> objs;
  for (unsigned i = 0; i < 3 * Node_slab::Objects; ++i)
    objs.push_back(slab.alloc());
  EXPECT_EQ(pool.available(), 0u);
  EXPECT_EQ(slab.alloc(), nullptr);

  for (void *p : objs)
    slab.free(p);
  EXPECT_EQ(slab.in_use(), 0u);
  EXPECT_EQ(slab.free_slabs(), 2u);
  EXPECT_EQ(slab.slabs(), 2u);
  EXPECT_EQ(pool.available(), Page);

  // The kept slabs serve again before the pool is asked.
  for (unsigned i = 0; i < 2 * Node_slab::Objects; ++i)
    ASSERT_NE(slab.alloc(), nullptr);
  EXPECT_EQ(pool.available(), Page);
}

TEST_F(Pool_slab_test, MorecoreTakesTheHighestFreeRamPage)
{
  seed_pool();
  Map_region const low = free_ram(2);
  Map_region const high = free_ram(2);
  ASSERT_LT(low.end, high.start_page());
  ASSERT_TRUE(mm.add(ram, low));
  ASSERT_TRUE(mm.add(ram, high));
  ASSERT_TRUE(mm.alloc(ram, Map_region(high.start_page() + Page, high.end, 4, 7))
              != Mem_man::Failed);

  // Fill the seeded slab: the 170th node needs another page.
  uint32_t const base = 0x10000000;
  for (unsigned i = slab.in_use(); i < Node_slab::Objects; ++i)
    ASSERT_TRUE(mm.add(iomem, Map_region(base + 2 * i * Page, base + 2 * i * Page + Page - 1,
                                         0, 6)));
  EXPECT_EQ(slab.slabs(), 1u);
  (void)out.take();
  ASSERT_TRUE(mm.add(iomem, Map_region(0x20000000, 0x20000fff, 0, 6)));
  // Taking the page freed the node of its region, which the new one got.
  EXPECT_EQ(slab.slabs(), 1u);
  EXPECT_EQ(pool.available(), Page);

  // The high region's free page went to the pool and left the map.
  char text[100];
  snprintf(text, sizeof(text),
           "PAGER0: morecore: total=8kB avail=4kB: added [2:RWX:%x;%x]\n",
           high.start_page(), high.start_page() + Page - 1);
  EXPECT_EQ(out.take(), text);
  EXPECT_EQ(pool.total(), 2 * Page);
  EXPECT_EQ(ram.find(Map_region(high.start_page(), high.start_page() + Page - 1, 0, 0)),
            nullptr);
  EXPECT_NE(ram.find(low), nullptr);

  // Then the low region's last page, then nothing.
  EXPECT_TRUE(mm.morecore());
  EXPECT_TRUE(mm.morecore());
  (void)out.take();
  EXPECT_FALSE(mm.morecore());
  EXPECT_EQ(out.take(), "PAGER0: morecore did not find more free memory\n");
  snprintf(text, sizeof(text), "[4:RWX:%x;%x]\n", high.start_page() + Page, high.end);
  EXPECT_EQ(dump(ram), text);
  EXPECT_EQ(pool.total(), 4 * Page);
}

}
