/*
 * Tests the mapping database directly, without page tables. Frames are keyed by physical page
 * number; a frame of the top map covers 1 MiB, and smaller children of a mapping live in a sub-map
 * hung behind their parent's node. The tests build trees with record(), find a node with
 * db.lookup(), act on it through grant() or flush() and then call Db::release(), because a
 * successful lookup returns with the frame locked. Quota figures serve as a second check that
 * nodes, markers and sub-maps are charged and credited in step with the tree.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "kernel_stubs.h"
#include "mapdb_fixture.h"

namespace {

TEST(MdbLevels, DerivedFromPageOrders)
{
  struct Case
  {
    std::vector<unsigned> orders;
    std::vector<unsigned> levels;
  };
  // A step between two levels may span at most 12 bits. Orders 30 and 12 are 18 bits apart, so 18
  // is put between them; with 12 alone, 20 is added because 32 - 20 = 12.
  Case const cases[] = {
    {{20, 12}, {20, 12}},
    {{12}, {20, 12}},      // an intermediate level keeps maps at 4096 frames
    {{24, 16, 12}, {24, 16, 12}},
    {{30, 12}, {30, 18, 12}},
  };
  for (Case const &c : cases)
    {
      ::testing::internal::CaptureStdout();
      Mapdb_levels l = Mapdb_levels::derive(c.orders.data(), c.orders.size());
      std::string out = ::testing::internal::GetCapturedStdout();
      std::string expect;
      // Has to stop the test on a mismatch, since the loop indexes c.levels with l.num as its
      // bound.
      ASSERT_EQ(l.num, c.levels.size());
      for (unsigned i = 0; i < l.num; ++i)
        {
          // Shifts count from the 4 KiB page: level 20 is stored as 8.
          EXPECT_EQ(l.shifts[i], c.levels[i] - 12);
          expect += "MDB: use page size: " + std::to_string(c.levels[i]) + "\n";
        }
      EXPECT_EQ(out, expect);
    }
}

class Mdb : public Mapdb_fixture
{
protected:
  Fake_space a, b, c;
  // A's 1 MiB section of physical MiB 0x35 at virtual MiB 0x10.
  static constexpr Mword Sec = 0x35 * Mib_pages;
  static constexpr Mword Av = 0x10 * Mib_pages;
};

TEST_F(Mdb, BootPrintsLevelsAndChargesTopMapToPager0)
{
  EXPECT_EQ(boot_output, "MDB: use page size: 20\nMDB: use page size: 12\n");
  EXPECT_EQ(db.treemap()->key_end(), 4096u);
  // The top map has 4096 frames of 8 bytes, which is 32768, plus a header of 28.
  EXPECT_EQ(db.treemap()->mem_size(), 28u + 32768u);
  EXPECT_EQ(db.treemap()->owner(), &pager0);
}

TEST_F(Mdb, SmallerChildGoesIntoSubmapOfParent)
{
  ASSERT_TRUE(record(nullptr, 0, &a, Av, Sec, Mib_pages));
  // The arguments are parent and its virtual page, child and its virtual page, frame number and
  // size in pages. A null parent makes a child of the root.
  ASSERT_TRUE(record(&a, Av, &b, 0x200, Sec + 3, 1));

  Map::Frame *top = db.treemap()->frame(Sec);
  Node *an = top->head;
  ASSERT_TRUE(an);
  EXPECT_EQ(an->space(), &a);
  EXPECT_EQ(an->depth(), 0u);
  // A node stores its page in units of its own level: 0x1000 >> 8 = 0x10 here, but plain 4 KiB
  // pages in the sub-map.
  EXPECT_EQ(an->page(), Av >> 8);
  ASSERT_TRUE(an->next() && an->next()->is_submap());
  EXPECT_EQ(an->next()->next(), nullptr);

  auto *sub = static_cast<Map *>(an->next()->submap());
  EXPECT_EQ(sub->key_end(), 256u);
  EXPECT_EQ(sub->owner(), &a);
  Node *bn = sub->frame(3)->head;
  ASSERT_TRUE(bn);
  EXPECT_EQ(bn->space(), &b);
  // Depth starts again at 0 in each sub-map, although b is below a in the whole tree.
  EXPECT_EQ(bn->depth(), 0u);
  EXPECT_EQ(bn->page(), 0x200u);

  // Node and marker charged to A, the sub-map (28 + 2 KiB) too; B pays its node.
  EXPECT_EQ(a.quota().current(), 12u + 12u + 28u + 2048u);
  EXPECT_EQ(b.quota().current(), 12u);
}

TEST_F(Mdb, LookupInSubmapKeepsOnlyTheSubframeLocked)
{
  ASSERT_TRUE(record(nullptr, 0, &a, Av, Sec, Mib_pages));
  ASSERT_TRUE(record(&a, Av, &b, 0x200, Sec + 3, 1));
  kernel_threads_running = true;

  Iterator it;
  ASSERT_TRUE(db.lookup(Sec + 3, &b, 0x200, &it));
  EXPECT_EQ(it.node()->space(), &b);
  // The search goes through the top frame into the sub-map and gives up the top lock on the way,
  // so other parts of that 1 MiB stay reachable while b's frame is held.
  EXPECT_NE(it.map, db.treemap());
  EXPECT_TRUE(it.frame->lock.test());
  EXPECT_FALSE(db.treemap()->frame(Sec)->lock.test());
  Db::release(it);
  EXPECT_FALSE(it.frame->lock.test());

  // A miss releases everything.
  EXPECT_FALSE(db.lookup(Sec + 4, &b, 0x201, &it));
  EXPECT_FALSE(db.treemap()->frame(Sec)->lock.test());
  EXPECT_FALSE(static_cast<Map *>(db.treemap()->frame(Sec)->head->next()->submap())
                 ->frame(4)->lock.test());
}

TEST_F(Mdb, GrantMovesNodeSubmapAndCharges)
{
  ASSERT_TRUE(record(nullptr, 0, &a, Av, Sec, Mib_pages));
  ASSERT_TRUE(record(&a, Av, &b, 0x200, Sec + 3, 1));
  Mword a_before = a.quota().current();

  Iterator it;
  ASSERT_TRUE(db.lookup(Sec, &a, Av, &it));
  // The node takes its marker and sub-map along, so the receiver is charged 12 + 12 + 28 + 2048 =
  // 2100 and the old owner is credited the same amount.
  ASSERT_TRUE(it.map->grant(it.frame, it, &c, 0x30 * Mib_pages));
  Db::release(it);

  EXPECT_EQ(a_before - a.quota().current(), 12u + 12u + 28u + 2048u);
  EXPECT_EQ(a.quota().current(), 0u);
  EXPECT_EQ(c.quota().current(), 12u + 12u + 28u + 2048u);
  // Any page inside the section finds the node, since 0x3007 >> 8 is still 0x30.
  Node *cn = node(Sec, &c, 0x30 * Mib_pages + 7);
  ASSERT_TRUE(cn);
  EXPECT_EQ(static_cast<Map *>(cn->next()->submap())->owner(), &c);
  EXPECT_FALSE(node(Sec, &a, Av));
  // B's mapping stays below the moved one.
  EXPECT_TRUE(node(Sec + 3, &b, 0x200));
}

TEST_F(Mdb, GrantFailsWhenReceiverQuotaIsShort)
{
  Fake_space poor(100);
  ASSERT_TRUE(record(nullptr, 0, &a, Av, Sec, Mib_pages));
  ASSERT_TRUE(record(&a, Av, &b, 0x200, Sec + 3, 1));
  Iterator it;
  ASSERT_TRUE(db.lookup(Sec, &a, Av, &it));
  // A quota of 100 would cover the node but not the 2100 in total. Nothing may stay charged after
  // the refusal, and the frame is still locked, so the release is needed here too.
  EXPECT_FALSE(it.map->grant(it.frame, it, &poor, 0));
  Db::release(it);
  EXPECT_EQ(poor.quota().current(), 0u);
  EXPECT_TRUE(node(Sec, &a, Av));
}

// A maps to B maps to C, in 1 MiB and in 4 KiB pages.
TEST_F(Mdb, FlushRemovesTheWholeSubtree)
{
  ASSERT_TRUE(record(nullptr, 0, &a, Av, Sec, Mib_pages));
  ASSERT_TRUE(record(&a, Av, &b, 0x20 * Mib_pages, Sec, Mib_pages));
  // This child goes into a sub-map of b, the next one into a sub-map of a, so the flush has to
  // clear two sub-maps as well as b's node.
  ASSERT_TRUE(record(&b, 0x20 * Mib_pages, &c, 0x500, Sec + 9, 1));
  ASSERT_TRUE(record(&a, Av, &c, 0x600, Sec + 1, 1));

  Iterator it;
  ASSERT_TRUE(db.lookup(Sec, &a, Av, &it));
  // With false a's own node survives and only the 12 for it remains charged, as its marker and
  // sub-map are freed. The later call with true removes the node as well.
  it.map->flush(it.frame, it, false, 0, Mib_pages);
  Db::release(it);

  EXPECT_TRUE(node(Sec, &a, Av));
  EXPECT_FALSE(node(Sec, &b, 0x20 * Mib_pages));
  EXPECT_FALSE(node(Sec + 9, &c, 0x500));
  EXPECT_FALSE(node(Sec + 1, &c, 0x600));
  EXPECT_EQ(a.quota().current(), 12u);
  EXPECT_EQ(b.quota().current(), 0u);
  EXPECT_EQ(c.quota().current(), 0u);

  ASSERT_TRUE(db.lookup(Sec, &a, Av, &it));
  it.map->flush(it.frame, it, true, 0, Mib_pages);
  Db::release(it);
  EXPECT_FALSE(node(Sec, &a, Av));
  EXPECT_EQ(a.quota().current(), 0u);
}

TEST_F(Mdb, FlushOfPartOfOwnSubmapKeepsTheRest)
{
  ASSERT_TRUE(record(nullptr, 0, &a, Av, Sec, Mib_pages));
  ASSERT_TRUE(record(&a, Av, &b, 0x200, Sec + 3, 1));
  ASSERT_TRUE(record(&a, Av, &b, 0x300, Sec + 0x80, 1));
  ASSERT_TRUE(record(&b, 0x200, &c, 0x400, Sec + 3, 1));

  Iterator it;
  ASSERT_TRUE(db.lookup(Sec, &a, Av, &it));
  // The range counts 4 KiB pages from the start of the section. Page 3 lies within it and loses
  // b's mapping and its child in c; page 0x80 lies outside, so the sub-map must stay.
  it.map->flush(it.frame, it, false, 0, 0x10);
  Db::release(it);

  EXPECT_FALSE(node(Sec + 3, &b, 0x200));
  EXPECT_FALSE(node(Sec + 3, &c, 0x400));
  EXPECT_TRUE(node(Sec + 0x80, &b, 0x300));
  EXPECT_TRUE(node(Sec, &a, Av));
  EXPECT_EQ(c.quota().current(), 0u);
}

TEST_F(Mdb, FailedMarkerChargeLeavesFrameUnchanged)
{
  // After paying 12 for its node this space has 100 left, too little for a sub-map of 2076, so the
  // frame must still hold the one node and no marker.
  Fake_space small(12 + 100);
  ASSERT_TRUE(record(nullptr, 0, &small, Av, Sec, Mib_pages));
  EXPECT_FALSE(record(&small, Av, &b, 0x200, Sec + 3, 1));
  Map::Frame *top = db.treemap()->frame(Sec);
  ASSERT_TRUE(top->head);
  EXPECT_EQ(top->head->next(), nullptr);
  EXPECT_EQ(small.quota().current(), 12u);

  // The sub-map is made, but the child cannot pay its node: nothing stays.
  Fake_space broke(1);
  ASSERT_TRUE(record(nullptr, 0, &a, Av, Sec + Mib_pages, Mib_pages));
  EXPECT_FALSE(record(&a, Av, &broke, 0x200, Sec + Mib_pages + 3, 1));
  Map::Frame *f2 = db.treemap()->frame(Sec + Mib_pages);
  ASSERT_TRUE(f2->head);
  EXPECT_EQ(f2->head->next(), nullptr);
  EXPECT_EQ(a.quota().current(), 12u);
}

TEST_F(Mdb, LookupSrcDstRelations)
{
  // Root -> A (1 MiB) -> B (1 MiB) and A -> C (4 KiB page 3); root -> C
  // (1 MiB, another place).
  ASSERT_TRUE(record(nullptr, 0, &a, Av, Sec, Mib_pages));
  ASSERT_TRUE(record(&a, Av, &b, 0x20 * Mib_pages, Sec, Mib_pages));
  ASSERT_TRUE(record(&a, Av, &c, 0x600, Sec + 3, 1));
  ASSERT_TRUE(record(nullptr, 0, &c, 0x40 * Mib_pages, Sec, Mib_pages));
  Fake_space other;
  ASSERT_TRUE(record(nullptr, 0, &other, 0, Sec + Mib_pages, Mib_pages));

  struct Case
  {
    char const *what;
    Mword sk; Fake_space *s; Mword sv;
    Mword dk; Fake_space *d; Mword dv;
    int expect;
  };
  // Result 0 means that dst is a direct child of src, 1 that both exist without that relation, 2
  // that src is dst or lies below it, and -1 that one was not found. The root pager has no node,
  // so it can be a source but not a destination.
  Case const cases[] = {
    {"dst is direct child", Sec, &a, Av, Sec, &b, 0x20 * Mib_pages, 0},
    {"dst is direct child in sub-map", Sec, &a, Av, Sec + 3, &c, 0x600, 0},
    {"root and its child", Sec, &pager0, Sec, Sec, &a, Av, 0},
    {"root and a grandchild", Sec, &pager0, Sec, Sec, &b, 0x20 * Mib_pages, 1},
    {"src below dst", Sec, &b, 0x20 * Mib_pages, Sec, &a, Av, 2},
    {"src in dst's sub-map", Sec + 3, &c, 0x600, Sec, &a, Av, 2},
    {"src is dst", Sec, &a, Av, Sec, &a, Av, 2},
    {"siblings", Sec, &c, 0x40 * Mib_pages, Sec, &a, Av, 1},
    {"other frames", Sec + Mib_pages, &other, 0, Sec, &a, Av, 1},
    {"missing dst", Sec, &a, Av, Sec, &b, 0x99, -1},
    {"missing src across frames", Sec + Mib_pages, &b, 0, Sec, &a, Av, -1},
    {"dst in root pager", Sec, &a, Av, Sec, &pager0, Sec, -1},
  };
  kernel_threads_running = true;
  for (Case const &k : cases)
    {
      Iterator si, di;
      int r = db.lookup_src_dst(k.sk, k.s, k.sv, k.dk, k.d, k.dv, &si, &di);
      EXPECT_EQ(r, k.expect) << k.what;
      if (r >= 0 && r != 2)
        {
          // A source in the root pager has no node to ask for its space, hence the test of root()
          // first.
          EXPECT_EQ(si.root() ? k.s : si.node()->space(), k.s) << k.what;
        }
      if (r >= 0)
        {
          EXPECT_EQ(di.node()->space(), k.d) << k.what;
        }
      if (r == 2 && k.sk != k.dk)
        {
          // When src sits in a sub-map below dst, the source iterator comes back without a frame.
          // Db::release accepts that and frees the destination alone.
          EXPECT_FALSE(si.frame) << k.what;
        }
      Db::release(si, di);
      // Both top frames must be free after every case, also after -1, where the one side that was
      // found has to be unlocked again.
      EXPECT_FALSE(db.treemap()->frame(Sec)->lock.test()) << k.what;
      EXPECT_FALSE(db.treemap()->frame(Sec + Mib_pages)->lock.test()) << k.what;
    }
}

// Two operations that look up the same two frames crosswise at once.
TEST_F(Mdb, CrossedLookupsDoNotDeadlock)
{
  // The frames lie in different 1 MiB sections, so each lookup needs two top-level locks. The
  // threads name them in opposite order; if locks were taken in argument order, each could hold
  // one and wait for the other, and the test would hang in join().
  constexpr Mword X = Sec, Y = Sec + 7 * Mib_pages;
  ASSERT_TRUE(record(nullptr, 0, &a, 0, X, Mib_pages));
  ASSERT_TRUE(record(nullptr, 0, &b, 0, Y, Mib_pages));
  kernel_threads_running = true;

  std::atomic<unsigned> done{0};
  auto run = [&](Mword sk, Fake_space *s, Mword dk, Fake_space *d) {
    for (unsigned i = 0; i < 20000; ++i)
      {
        Iterator si, di;
        if (db.lookup_src_dst(sk, s, 0, dk, d, 0, &si, &di) == 1)
          Db::release(si, di);
      }
    ++done;
  };
  std::thread t1(run, X, &a, Y, &b);
  std::thread t2(run, Y, &b, X, &a);
  t1.join();
  t2.join();
  EXPECT_EQ(done, 2u);
}

TEST_F(Mdb, LookupOutsideMapIsFatal)
{
  Iterator it;
  // Keys are 4 KiB frame numbers, and the top map ends at 4096 * 256 = 1 << 20, so this is the
  // first key beyond it.
  EXPECT_THROW((void)db.lookup(Mword(1) << 20, &a, 0, &it), Kernel_panic);
}

} // namespace
