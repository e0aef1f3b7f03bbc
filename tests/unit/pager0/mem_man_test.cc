/*
 * Drives Mem_man over the ram and iomem maps and compares the dumped regions, and in places the
 * number of slab nodes in use. A region has an inclusive range, an owner and rights; owner 0 is
 * free memory, and what owner 2 receives disappears from the map. Handing out memory splits a
 * region, while touching regions with equal owner and rights merge, so the node count follows the
 * number of regions. A refused request must leave the map as it was, even when the nodes have run
 * out. The last test walks the tree itself to check order and balance.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "pager0_fixture.h"

namespace {

class Mem_man_test : public Pager0_fixture
{
protected:
  Mem_man_test() { seed_pool(); }

  // ASSERT_TRUE needs a function returning void, and a failure leaves this helper but not the
  // calling test.
  void add(Resource_map &m, uint32_t start, uint32_t end, unsigned owner, unsigned rights)
  { ASSERT_TRUE(mm.add(m, Map_region(start, end, owner, rights))); }

  static Map_region page(uint32_t a, unsigned owner, unsigned rights = 7)
  { return Map_region(a, a + 0xfff, owner, rights); }
};

TEST_F(Mem_man_test, AssignedPageSplitsItsRegionAndMergesBackWhenFreed)
{
  add(ram, 0x10000, 0x1ffff, 0, 7);
  EXPECT_EQ(mm.alloc(ram, page(0x15000, 4)), 0x15000u);
  EXPECT_EQ(dump(ram), "[0:RWX:10000;14fff]\n[4:RWX:15000;15fff]\n[0:RWX:16000;1ffff]\n");
  // One node each for the part below, the page and the part above.
  EXPECT_EQ(slab.in_use(), 3u);

  ASSERT_TRUE(mm.add_free(ram, page(0x15000, 0)));
  EXPECT_EQ(dump(ram), "[0:RWX:10000;1ffff]\n");
  EXPECT_EQ(slab.in_use(), 1u);
}

TEST_F(Mem_man_test, RangesAtEitherEndOfTheirRegion)
{
  add(ram, 0x10000, 0x13fff, 0, 7);
  EXPECT_EQ(mm.alloc(ram, page(0x10000, 4)), 0x10000u);
  EXPECT_EQ(mm.alloc(ram, page(0x13000, 5)), 0x13000u);
  EXPECT_EQ(dump(ram), "[4:RWX:10000;10fff]\n[0:RWX:11000;12fff]\n[5:RWX:13000;13fff]\n");
  // The rest of the region, exactly.
  EXPECT_EQ(mm.alloc(ram, Map_region(0x11000, 0x12fff, 4, 7)), 0x11000u);
  // The last free piece goes to owner 4, whose page at 0x10000 touches it, so both become one
  // region.
  EXPECT_EQ(dump(ram), "[4:RWX:10000;12fff]\n[5:RWX:13000;13fff]\n");
}

TEST_F(Mem_man_test, TheRootPagersOwnPagesLeaveTheMap)
{
  add(ram, 0x20000, 0x20fff, 0, 7);
  add(ram, 0x30000, 0x32fff, 0, 7);
  // The first request covers its region whole and removes it; the second splits its region and
  // leaves a hole without an entry.
  EXPECT_EQ(mm.alloc(ram, page(0x20000, 2)), 0x20000u);
  EXPECT_EQ(mm.alloc(ram, page(0x31000, 2)), 0x31000u);
  EXPECT_EQ(dump(ram), "[0:RWX:30000;30fff]\n[0:RWX:32000;32fff]\n");
  // Nobody can be given them again.
  EXPECT_EQ(mm.alloc(ram, page(0x20000, 4)), Mem_man::Failed);
  EXPECT_EQ(mm.alloc(ram, page(0x31000, 4)), Mem_man::Failed);
}

TEST_F(Mem_man_test, AdjacentPagesOfOneOwnerAreOneRegion)
{
  add(ram, 0x10000, 0x1ffff, 0, 7);
  EXPECT_EQ(mm.alloc(ram, page(0x12000, 4)), 0x12000u);
  EXPECT_EQ(mm.alloc(ram, page(0x13000, 4)), 0x13000u);
  // Taken below the pages already held, so merging has to work downwards as well as upwards.
  EXPECT_EQ(mm.alloc(ram, page(0x11000, 4)), 0x11000u);
  EXPECT_EQ(dump(ram), "[0:RWX:10000;10fff]\n[4:RWX:11000;13fff]\n[0:RWX:14000;1ffff]\n");
  // The same range for the same owner with the same rights changes nothing.
  EXPECT_EQ(mm.alloc(ram, page(0x12000, 4)), 0x12000u);
  EXPECT_EQ(dump(ram), "[0:RWX:10000;10fff]\n[4:RWX:11000;13fff]\n[0:RWX:14000;1ffff]\n");
  // Another client gets none of it.
  EXPECT_EQ(mm.alloc(ram, page(0x12000, 12)), Mem_man::Failed);
  // A range reaching past its region is not held by one region.
  EXPECT_EQ(mm.alloc(ram, Map_region(0x1f000, 0x20fff, 4, 7)), Mem_man::Failed);
}

TEST_F(Mem_man_test, PageFaultsAskForRightsAndGetTheRegions)
{
  // Rights are bits: 4 read, 2 write, 1 execute. A request for 6 on this region fails since 5
  // lacks the write bit, while a request for 4 succeeds and reports the region's full 5.
  add(ram, 0x10000, 0x11fff, 0, 5);   // read, execute
  add(ram, 0x20000, 0x21fff, 0, 7);
  add(ram, 0x30000, 0x30fff, 12, 7);  // another client's

  struct Case { uint32_t addr; unsigned owner, rights; bool ok; unsigned granted; };
  for (Case c : {Case{0x10000, 4, 6, false, 0}, Case{0x10000, 4, 4, true, 5},
                 Case{0x20000, 4, 4, true, 7}, Case{0x20000, 4, 4, true, 7},
                 Case{0x21000, 4, 7, true, 7}, Case{0x30000, 4, 4, false, 0},
                 Case{0x30000, 12, 6, true, 7}, Case{0x40000, 4, 4, false, 0}})
    {
      SCOPED_TRACE(testing::Message() << std::hex << c.addr << " owner " << c.owner
                                      << " rights " << c.rights);
      // A value outside the rights range, so that an unwritten result cannot pass for a grant.
      unsigned granted = 99;
      EXPECT_EQ(mm.alloc_page_fault(ram, page(c.addr, c.owner, c.rights), &granted), c.ok);
      if (c.ok)
        {
          EXPECT_EQ(granted, c.granted);
        }
    }
  EXPECT_EQ(dump(ram), "[4:R-X:10000;10fff]\n[0:R-X:11000;11fff]\n[4:RWX:20000;21fff]\n"
                       "[12:RWX:30000;30fff]\n");
}

TEST_F(Mem_man_test, FirstFreeAlignedBlock)
{
  add(ram, 0x1000, 0x7fff, 0, 7);
  // Blocks are aligned to their own size, so a 0x2000 block cannot start at 0x1000 and goes to
  // 0x2000.
  EXPECT_EQ(mm.alloc_first(ram, 0x2000, 4), 0x2000u);
  EXPECT_EQ(dump(ram), "[0:RWX:1000;1fff]\n[4:RWX:2000;3fff]\n[0:RWX:4000;7fff]\n");
  // Pages from the lowest free memory upward.
  EXPECT_EQ(mm.alloc_first(ram, 0x1000, 4), 0x1000u);
  EXPECT_EQ(mm.alloc_first(ram, 0x1000, 4), 0x4000u);
  // No aligned block of that size is free.
  EXPECT_EQ(mm.alloc_first(ram, 0x4000, 4), Mem_man::Failed);
  EXPECT_EQ(mm.alloc_first(ram, 0x80000000, 4), Mem_man::Failed);
  EXPECT_EQ(dump(ram), "[4:RWX:1000;4fff]\n[0:RWX:5000;7fff]\n");
}

TEST_F(Mem_man_test, ReserveCutsFreeRegionsAndStopsAtOtherOwners)
{
  // Inclusive ends let one region cover the full 4 GiB without its end overflowing 32 bits.
  add(iomem, 0, 0xffffffff, 0, 6);
  ASSERT_TRUE(mm.reserve(iomem, Map_region(0x100000, 0x1fffff, 2, 6)));
  ASSERT_TRUE(mm.reserve(iomem, Map_region(0, 0xfff, 4, 6)));
  ASSERT_TRUE(mm.reserve(iomem, Map_region(0xfffff000, 0xffffffff, 2, 6)));
  EXPECT_EQ(dump(iomem), "[4:RW-:0;fff]\n[0:RW-:1000;fffff]\n[0:RW-:200000;ffffefff]\n");

  // Over the owner's own region and beyond: one region, the rest cut back.
  ASSERT_TRUE(mm.reserve(iomem, Map_region(0, 0x2fff, 4, 6)));
  // Where no region was, the range is added all the same.
  ASSERT_TRUE(mm.reserve(iomem, Map_region(0x180000, 0x180fff, 4, 6)));
  EXPECT_EQ(dump(iomem), "[4:RW-:0;2fff]\n[0:RW-:3000;fffff]\n[4:RW-:180000;180fff]\n"
                         "[0:RW-:200000;ffffefff]\n");

  // Another owner's memory cannot be reserved.
  EXPECT_FALSE(mm.reserve(iomem, Map_region(0x2000, 0x3fff, 12, 6)));
}

TEST_F(Mem_man_test, AnOverlappingRegionIsRefusedAndItsNeighboursStay)
{
  add(ram, 0x1000, 0x1fff, 0, 7);
  add(ram, 0x2000, 0x2fff, 4, 7);
  add(ram, 0x4000, 0x4fff, 0, 7);
  std::string const before = dump(ram);
  // Would merge with both free neighbours, but overlaps the client's page.
  EXPECT_FALSE(mm.add(ram, Map_region(0x2000, 0x3fff, 0, 7)));
  // The overlap has to be found before either neighbour is merged, or the map would already
  // differ.
  EXPECT_EQ(dump(ram), before);
  EXPECT_EQ(slab.in_use(), 3u);
}

TEST_F(Mem_man_test, FreeingAbsorbsWhatItOverlaps)
{
  add(ram, 0x1000, 0x1fff, 4, 7);
  add(ram, 0x3000, 0x4fff, 12, 5);
  add(ram, 0x6000, 0x6fff, 0, 7);
  // Overlapping one page of the region at 0x3000 frees that region whole, up to 0x4fff, and its
  // rights become those of the freed range. The region at 0x1000 merely touches and keeps its
  // owner.
  ASSERT_TRUE(mm.add_free(ram, Map_region(0x2000, 0x3fff, 0, 7)));
  EXPECT_EQ(dump(ram), "[4:RWX:1000;1fff]\n[0:RWX:2000;4fff]\n[0:RWX:6000;6fff]\n");
  // An empty range is accepted and changes nothing.
  EXPECT_TRUE(mm.add_free(ram, Map_region(0x9000, 0x8fff, 0, 7)));
  EXPECT_EQ(slab.in_use(), 3u);
}

TEST_F(Mem_man_test, FindWholeOrPartial)
{
  add(ram, 0x10000, 0x1ffff, 0, 7);
  Map_region const straddling(0x1f000, 0x20fff, 0, 0);
  EXPECT_EQ(ram.find(straddling), nullptr);
  ASSERT_NE(ram.find(straddling, true), nullptr);
  EXPECT_EQ(ram.find(straddling, true)->region.start_page(), 0x10000u);
  // An empty range has its end just below its start and matches nothing, even in partial mode.
  EXPECT_EQ(ram.find(Map_region(0x12000, 0x11fff, 0, 0), true), nullptr);
}

TEST_F(Mem_man_test, DumpLine)
{
  add(iomem, 0x3f000000, 0x3fffffff, 0, 6);
  add(iomem, 0x40000000, 0x40000fff, 4, 1);
  EXPECT_EQ(dump(iomem), "[0:RW-:3f000000;3fffffff]\n[4:--X:40000000;40000fff]\n");
}

TEST_F(Mem_man_test, ExhaustedNodesFailAndLeaveTheMapAsItWas)
{
  add(iomem, 0x10000, 0x1ffff, 0, 6);
  std::vector<void *> held;
  while (void *p = slab.alloc())
    held.push_back(p);
  (void)out.take();

  // A page in the middle needs two more nodes, one at the front needs one; in both cases morecore
  // finds no RAM, since the ram map is empty.
  EXPECT_EQ(mm.alloc(iomem, page(0x15000, 4, 6)), Mem_man::Failed);
  EXPECT_EQ(mm.alloc(iomem, page(0x10000, 4, 6)), Mem_man::Failed);
  EXPECT_EQ(out.take(), "PAGER0: morecore did not find more free memory\nPAGER0: Out of memory\n"
                        "PAGER0: morecore did not find more free memory\nPAGER0: Out of memory\n");
  EXPECT_EQ(dump(iomem), "[0:RW-:10000;1ffff]\n");
  for (void *p : held)
    slab.free(p);
}

// Heights of the subtrees, checked against the nodes' own balance records;
// -1 when a node is out of balance or out of order.
int checked_height(cxx::Avl_node const *a, uint32_t lo, uint32_t hi)
{
  if (!a)
    return 0;
  auto const *n = static_cast<Map_node const *>(a);
  // lo and hi are the inclusive bounds that the ancestors leave for this subtree.
  if (n->region.start_page() < lo || n->region.end > hi)
    return -1;
  int const l = checked_height(n->left, lo, n->region.start_page() - 1);
  int const r = checked_height(n->right, n->region.end + 1, hi);
  if (l < 0 || r < 0 || std::abs(l - r) > 1)
    return -1;
  unsigned const side = l == r ? cxx::Avl_node::Balanced
                               : (l > r ? cxx::Avl_node::Left_heavy : cxx::Avl_node::Right_heavy);
  return n->balance == side ? 1 + std::max(l, r) : -1;
}

TEST_F(Mem_man_test, TheTreeStaysBalanced)
{
  // Together with the fixture's page this gives 5 pages of 169 nodes, 845 in total, so the 601
  // regions built below do not depend on morecore.
  seed_pool(4);
  constexpr unsigned N = 600;
  add(ram, 0, N * 0x2000 - 1, 0, 7);
  // Every other page to its own client: N regions in a row, added in a
  // scattered order.
  for (unsigned i = 0; i < N / 2; ++i)
    {
      // 7 and 300 share no factor, so k takes each value from 0 to 299 once.
      unsigned const k = (i * 7) % (N / 2);
      ASSERT_EQ(mm.alloc(ram, page(k * 0x4000 + 0x1000, 4 + (k % 2))), k * 0x4000 + 0x1000);
    }
  int h = checked_height(ram.tree().root(), 0, ~0u);
  EXPECT_GT(h, 0);
  // An AVL tree of n nodes is at most about 1.44 * log2(n + 2) high; for 601 regions the limit
  // here works out at 13.
  EXPECT_LE(h, 1.45 * std::log2(N + 2));

  // Frees the pages of owner 4, each joining the free regions on both sides, which leaves 301
  // regions: 150 of owner 5 and 151 free.
  for (unsigned k = 0; k < N / 2; k += 2)
    ASSERT_TRUE(mm.add_free(ram, page(k * 0x4000 + 0x1000, 0)));
  h = checked_height(ram.tree().root(), 0, ~0u);
  EXPECT_GT(h, 0);
  EXPECT_LE(h, 1.45 * std::log2(N / 2 + 2));
}

}
