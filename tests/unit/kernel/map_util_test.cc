/*
 * Exercises memory mapping between address spaces, from the window arithmetic of fit_window up to
 * the dispatch on flexpage type. The Map fixture first gives a one 1 MiB section from the root
 * pager, and the tests pass parts of it on to b and c with map() and take them back with unmap().
 * After each step they compare records that must agree: the page entries of the fake spaces, the
 * nodes in the mapping database and the quota charged. A page table costs 1024 and a node 12, so a
 * quota figure shows exactly what a space still owns.
 */
#include <gtest/gtest.h>

#include "map_util.h"
#include "mapdb_fixture.h"

namespace {

TEST(MapWindow, FitsWithSendBase)
{
  // Addresses are page numbers and s and d are orders in 4 KiB pages, so order 8 is 1 MiB. The
  // smaller side sets the number of pages, and base picks their place inside the larger side.
  struct Case
  {
    char const *what;
    Mword src; unsigned s; Mword dst; unsigned d; Mword base;
    Map_window expect;
  };
  // In the first case the window has 16 pages, so base 0x45 is rounded down to 0x40 and the source
  // becomes 0x3500 + 0x40 = 0x3540. In the fifth only the low 8 bits of 0xabc12 count, which
  // leaves 0x12 and gives 0x1000 + 0x12 = 0x1012.
  Case const cases[] = {
    {"1 MiB into 64 KiB at page 0x45", 0x3500, 8, 0x800, 4, 0x45, {0x3540, 0x800, 16}},
    {"4 KiB into 1 MiB at offset 0x3000", 0x1234, 0, 0x700, 8, 0x3, {0x1234, 0x703, 1}},
    {"equal sizes ignore the base", 0x10, 4, 0x20, 4, 0xf, {0x10, 0x20, 16}},
    {"unaligned bases are aligned down", 0x3577, 8, 0x8ff, 4, 0, {0x3500, 0x8f0, 16}},
    {"base bits outside the larger order ignored", 0x100, 0, 0x1000, 8, 0xabc12, {0x100, 0x1012, 1}},
    {"whole space into 1 MiB", 0, 31, 0x500, 8, 0x12345, {0x12300, 0x500, 256}},
  };
  for (Case const &c : cases)
    {
      Map_window w = fit_window(c.src, c.s, c.dst, c.d, c.base);
      EXPECT_EQ(w.src, c.expect.src) << c.what;
      EXPECT_EQ(w.dst, c.expect.dst) << c.what;
      EXPECT_EQ(w.pages, c.expect.pages) << c.what;
    }
}

class Map : public Mapdb_fixture
{
protected:
  // Sec is a frame number, 0x35 * 256 = 0x3500, as the mapping database uses for keys. Sec_phys is
  // the byte address 0x3500000 of the same frame, as entries hold it.
  static constexpr Mword Sec = 0x35 * Mib_pages;
  static constexpr Address Sec_phys = Address(Sec) << 12;

  void SetUp() override
  {
    Mapdb_fixture::SetUp();
    // A holds physical MiB 0x35 at virtual MiB 0x10, received from the root pager.
    ASSERT_EQ(map(&pager0, Qk_fpage::mem(Sec_phys, 20, 7), &a, Qk_fpage::mem(0x10000000, 20, 7)),
              Map_ok);
  }

  // Runs mem_map with standard output captured, so that tests can look for its messages. Each call
  // overwrites out, which therefore holds the text of the latest map only.
  Mword map(Fake_space *from, Qk_fpage f, Fake_space *to, Qk_fpage w, Mword ctl = 0)
  {
    ::testing::internal::CaptureStdout();
    Mword r = mem_map(from, f, to, w, ctl);
    out = ::testing::internal::GetCapturedStdout();
    return r;
  }

  // The rights in f select what is withdrawn. With mask 0 the mappings of s itself stay and only
  // those derived from them are affected; Unmap_self includes its own.
  Mword unmap(Fake_space *s, Qk_fpage f, Mword mask)
  { return mem_unmap(s, f, mask); }

  Fake_space a, b, c;
  std::string out;
};

TEST_F(Map, SectionFromRootIsOneEntryAndOneNode)
{
  // at() takes a virtual page number: 0x10000000 >> 12 is 0x10000.
  Fake_space::Entry const *e = a.at(0x10000);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->phys, Sec_phys);
  EXPECT_EQ(e->order, 20u);
  EXPECT_EQ(e->attr.rights, Page::URWX);
  EXPECT_EQ(a.entries(), 1u);
  EXPECT_TRUE(node(Sec, &a, 0x10000));
  // Only the node is charged. A section needs no second-level page table, so the 1024 seen in the
  // 4 KiB tests is absent.
  EXPECT_EQ(a.quota().current(), 12u);
  EXPECT_EQ(a.refs, 0u);
  EXPECT_EQ(a.tlb_flushes, 1u);
}

TEST_F(Map, SectionIntoSmallWindowMapsPartAsPages)
{
  // Send base 0x45000 is page 0x45, rounded down to 0x40 for a window of 16 pages. The first page
  // b receives is thus at physical 0x3540000, and each gets its own 4 KiB entry and node.
  ASSERT_EQ(map(&a, Qk_fpage::mem(0x10000000, 20, 7), &b, Qk_fpage::mem(0x800000, 16, 7),
                0x45000),
            Map_ok);
  EXPECT_EQ(b.entries(), 16u);
  for (Mword i = 0; i < 16; ++i)
    {
      Fake_space::Entry const *e = b.at(0x800 + i);
      ASSERT_TRUE(e);
      EXPECT_EQ(e->order, 12u);
      EXPECT_EQ(e->phys, Sec_phys + ((0x40 + i) << 12));
      EXPECT_TRUE(node(Sec + 0x40 + i, &b, 0x800 + i));
    }
}

TEST_F(Map, PageIntoLargeWindowLandsAtSendBase)
{
  // The window is larger than the page, so the send base selects the slot: window page 0x700 plus
  // 3 is 0x703.
  ASSERT_EQ(map(&a, Qk_fpage::mem(0x10005000, 12, 7), &b, Qk_fpage::mem(0x700000, 20, 7),
                0x3000),
            Map_ok);
  ASSERT_TRUE(b.at(0x703));
  EXPECT_EQ(b.at(0x703)->phys, Sec_phys + 0x5000);
  EXPECT_EQ(b.entries(), 1u);
}

TEST_F(Map, SameMappingAgainAddsNothingAndMoreRightsWiden)
{
  // The window allows all rights, but the sent flexpage carries only R, so b ends up with read
  // access although a holds the page with full rights.
  Qk_fpage src = Qk_fpage::mem(0x10005000, 12, Qk_fpage::R);
  Qk_fpage win = Qk_fpage::mem(0x700000, 12, 7);
  ASSERT_EQ(map(&a, src, &b, win), Map_ok);
  Mword charged = b.quota().current();
  EXPECT_EQ(b.at(0x700)->attr.rights, Page::U | Page::R);

  ASSERT_EQ(map(&a, src, &b, win), Map_ok);
  EXPECT_EQ(b.quota().current(), charged);

  // More rights on an existing mapping change the entry in place. No second node is made, so the
  // charge stays as it was.
  ASSERT_EQ(map(&a, Qk_fpage::mem(0x10005000, 12, Qk_fpage::RW), &b, win), Map_ok);
  EXPECT_EQ(b.at(0x700)->attr.rights, Page::URW);
  EXPECT_EQ(b.quota().current(), charged);
}

TEST_F(Map, MappingOverAnotherPageReplacesItAndItsChildren)
{
  ASSERT_EQ(map(&a, Qk_fpage::mem(0x10005000, 12, 7), &b, Qk_fpage::mem(0x700000, 12, 7)),
            Map_ok);
  ASSERT_EQ(map(&b, Qk_fpage::mem(0x700000, 12, 7), &c, Qk_fpage::mem(0x900000, 12, 7)),
            Map_ok);
  // b already uses page 0x700 for another frame. That mapping goes first, together with what c
  // derived from it, or c would keep a page whose parent node no longer exists.
  ASSERT_EQ(map(&a, Qk_fpage::mem(0x10006000, 12, 7), &b, Qk_fpage::mem(0x700000, 12, 7)),
            Map_ok);
  EXPECT_EQ(b.at(0x700)->phys, Sec_phys + 0x6000);
  EXPECT_FALSE(c.at(0x900));
  EXPECT_FALSE(node(Sec + 5, &b, 0x700));
  EXPECT_FALSE(node(Sec + 5, &c, 0x900));
  EXPECT_TRUE(node(Sec + 6, &b, 0x700));
  EXPECT_EQ(c.quota().current(), 1024u); // only its page table is left
}

TEST_F(Map, MappingOntoItselfRemovesIt)
{
  ASSERT_EQ(map(&a, Qk_fpage::mem(0x10000000, 20, 7), &b, Qk_fpage::mem(0x20000000, 20, 7)),
            Map_ok);
  // Source and destination are the same mapping. Clearing the destination takes the source and its
  // child in b with it, and nothing is left to map, yet the call still reports Map_ok.
  ASSERT_EQ(map(&a, Qk_fpage::mem(0x10000000, 20, 7), &a, Qk_fpage::mem(0x10000000, 20, 7)),
            Map_ok);
  EXPECT_FALSE(a.at(0x10000));
  EXPECT_FALSE(b.at(0x20000));
  EXPECT_FALSE(node(Sec, &a, 0x10000));
  EXPECT_EQ(a.quota().current(), 0u);
}

TEST_F(Map, GrantMovesAPage)
{
  ASSERT_EQ(map(&a, Qk_fpage::mem(0x10005000, 12, 7), &b, Qk_fpage::mem(0x700000, 12, 7)),
            Map_ok);
  ASSERT_EQ(map(&b, Qk_fpage::mem(0x700000, 12, 7), &c, Qk_fpage::mem(0x900000, 12, 7),
                Send_grant),
            Map_ok);
  EXPECT_FALSE(b.at(0x700));
  EXPECT_TRUE(c.at(0x900));
  EXPECT_FALSE(node(Sec + 5, &b, 0x700));
  EXPECT_TRUE(node(Sec + 5, &c, 0x900));
  // b gets the 12 for its node back but keeps paying for its page table, which stays after its
  // last entry is gone. c pays for a table and the node it took over.
  EXPECT_EQ(b.quota().current(), 1024u);
  EXPECT_EQ(c.quota().current(), 1024u + 12u);
}

// The destination's old mapping lies in the same frame just before the
// source's: removing it first must leave the grant with the source's node.
TEST_F(Map, GrantOverAMappingOfTheSameFrameMovesTheSource)
{
  // A new child goes right after its parent: b's node comes before c's.
  ASSERT_EQ(map(&a, Qk_fpage::mem(0x10005000, 12, 7), &c, Qk_fpage::mem(0x900000, 12, 7)),
            Map_ok);
  ASSERT_EQ(map(&a, Qk_fpage::mem(0x10005000, 12, 7), &b, Qk_fpage::mem(0x700000, 12, 7)),
            Map_ok);
  ASSERT_EQ(map(&c, Qk_fpage::mem(0x900000, 12, 7), &b, Qk_fpage::mem(0x700000, 12, 7),
                Send_grant),
            Map_ok);
  EXPECT_FALSE(c.at(0x900));
  ASSERT_TRUE(b.at(0x700));
  EXPECT_EQ(b.at(0x700)->phys, Sec_phys + 0x5000);
  EXPECT_FALSE(node(Sec + 5, &c, 0x900));
  EXPECT_TRUE(node(Sec + 5, &b, 0x700));
  // The node of the replaced mapping was credited and the granted one charged, so b pays for one
  // node, not two.
  EXPECT_EQ(b.quota().current(), 1024u + 12u);
  EXPECT_EQ(c.quota().current(), 1024u);
}

// The root pager holds all memory: a map into its space replaces nothing
// there and leaves every mapping of the frame alone.
TEST_F(Map, MapIntoTheRootPagerLeavesTheFrame)
{
  ASSERT_EQ(map(&a, Qk_fpage::mem(0x10005000, 12, 7), &b, Qk_fpage::mem(0x700000, 12, 7)),
            Map_ok);
  ASSERT_EQ(map(&pager0, Qk_fpage::mem(Sec_phys + 0x100000, 20, 7), &c,
                Qk_fpage::mem(0x30000000, 20, 7)),
            Map_ok);
  // The first target is the source's own frame, the second lies in the section held by c, so both
  // the case of one shared frame and that of two different ones are covered. Only the state
  // afterwards is checked, not the result.
  for (Address to : {Sec_phys + 0x5000, Sec_phys + 0x105000})
    {
      SCOPED_TRACE(to);
      (void)map(&a, Qk_fpage::mem(0x10005000, 12, 7), &pager0, Qk_fpage::mem(to, 12, 7));
      EXPECT_TRUE(a.at(0x10000));
      EXPECT_TRUE(b.at(0x700));
      EXPECT_TRUE(c.at(0x30000));
      EXPECT_TRUE(node(Sec, &a, 0x10000));
      EXPECT_TRUE(node(Sec + 5, &b, 0x700));
      EXPECT_TRUE(node(Sec + Mib_pages, &c, 0x30000));
    }
}

TEST_F(Map, GrantOfPartOfSuperpageIsDemotedToMap)
{
  // a holds the memory as one 1 MiB entry, from which a single 4 KiB page cannot be moved out. The
  // grant becomes an ordinary map and a keeps its section.
  ASSERT_EQ(map(&a, Qk_fpage::mem(0x10005000, 12, 7), &b, Qk_fpage::mem(0x700000, 12, 7),
                Send_grant),
            Map_ok);
  EXPECT_NE(out.find("XXX Can't GRANT page from superpage ("), std::string::npos) << out;
  EXPECT_NE(out.find("demoting to MAP\n"), std::string::npos);
  EXPECT_TRUE(a.at(0x10000));
  EXPECT_TRUE(b.at(0x700));
  EXPECT_TRUE(node(Sec, &a, 0x10000));
  EXPECT_TRUE(node(Sec + 5, &b, 0x700));
}

TEST_F(Map, UnmapWritableDowngradesReadableRemoves)
{
  ASSERT_EQ(map(&a, Qk_fpage::mem(0x10000000, 20, 7), &b, Qk_fpage::mem(0x20000000, 20, 7)),
            Map_ok);
  ASSERT_EQ(map(&b, Qk_fpage::mem(0x20003000, 12, 7), &c, Qk_fpage::mem(0x900000, 12, 7)),
            Map_ok);

  // Withdrawing W reaches down the whole tree: b and c become read and execute only, while a keeps
  // full rights because mask 0 spares it. The nodes stay, since the pages are still mapped.
  EXPECT_EQ(unmap(&a, Qk_fpage::mem(0x10000000, 20, Qk_fpage::W), 0), 0u);
  EXPECT_EQ(a.at(0x10000)->attr.rights, Page::URWX);
  EXPECT_EQ(b.at(0x20000)->attr.rights, Page::U | Page::R | Page::X);
  EXPECT_EQ(c.at(0x900)->attr.rights, Page::U | Page::R | Page::X);
  EXPECT_TRUE(node(Sec + 3, &c, 0x900));

  // Without R a mapping cannot remain, so b and c lose theirs entirely. b drops to zero because it
  // held a section and had no page table, whereas c still pays for its table.
  EXPECT_EQ(unmap(&a, Qk_fpage::mem(0x10000000, 20, Qk_fpage::R), 0), 0u);
  EXPECT_TRUE(a.at(0x10000));
  EXPECT_FALSE(b.at(0x20000));
  EXPECT_FALSE(c.at(0x900));
  EXPECT_FALSE(node(Sec, &b, 0x20000));
  EXPECT_FALSE(node(Sec + 3, &c, 0x900));
  EXPECT_EQ(b.quota().current(), 0u);
  EXPECT_EQ(c.quota().current(), 1024u);
}

TEST_F(Map, PartialUnmapTouchesOnlyTheRange)
{
  ASSERT_EQ(map(&a, Qk_fpage::mem(0x10000000, 16, 7), &b, Qk_fpage::mem(0x700000, 16, 7)),
            Map_ok);
  EXPECT_EQ(b.entries(), 16u);
  // Order 14 is four pages, starting at page 4 of the section, so pages 4 to 7 disappear from b
  // and 12 remain.
  EXPECT_EQ(unmap(&a, Qk_fpage::mem(0x10004000, 14, 7), 0), 0u);
  EXPECT_EQ(b.entries(), 12u);
  for (Mword i = 0; i < 16; ++i)
    EXPECT_EQ(bool(b.at(0x700 + i)), i < 4 || i >= 8) << i;
  EXPECT_TRUE(a.at(0x10000));

  // With the own mappings, 4 KiB of the section takes the whole section.
  EXPECT_EQ(unmap(&a, Qk_fpage::mem(0x10004000, 12, 7), Unmap_self), 0u);
  EXPECT_FALSE(a.at(0x10000));
  EXPECT_EQ(b.entries(), 0u);
  EXPECT_EQ(a.quota().current(), 0u);
}

TEST_F(Map, EmptySourceMapsNothing)
{
  EXPECT_EQ(map(&a, Qk_fpage::mem(0x50000000, 16, 7), &b, Qk_fpage::mem(0x700000, 16, 7)),
            Map_nothing_mapped);
  EXPECT_NE(out.find("nothing mapped: (Mem_space) from ["), std::string::npos) << out;
  // The size is printed in hexadecimal: 0x10 is the order 16 of the flexpage.
  EXPECT_NE(out.find("size: 00000010 to ["), std::string::npos) << out;
  EXPECT_EQ(b.entries(), 0u);
}

TEST_F(Map, QuotaExhaustionFailsWithoutHalfMappings)
{
  // Room for the page table and two nodes.
  Fake_space poor(1024 + 24);
  // Four pages are asked for, but after the table and two nodes the quota is used up. The pages
  // already mapped stay, and the third has neither an entry nor a node.
  EXPECT_EQ(map(&a, Qk_fpage::mem(0x10000000, 14, 7), &poor, Qk_fpage::mem(0x700000, 14, 7)),
            Map_failed);
  EXPECT_EQ(poor.entries(), 2u);
  EXPECT_TRUE(poor.at(0x700));
  EXPECT_TRUE(poor.at(0x701));
  EXPECT_FALSE(poor.at(0x702));
  EXPECT_FALSE(node(Sec + 2, &poor, 0x702));

  // No quota for the page table.
  Fake_space none(100);
  EXPECT_EQ(map(&a, Qk_fpage::mem(0x10000000, 12, 7), &none, Qk_fpage::mem(0x700000, 12, 7)),
            Map_failed);
  EXPECT_EQ(none.entries(), 0u);
  EXPECT_EQ(none.quota().current(), 0u);
  // The pages left by the failed map are ordinary children of a, so an unmap from a still finds
  // and removes them.
  EXPECT_EQ(unmap(&a, Qk_fpage::mem(0x10000000, 20, 7), 0), 0u);
  EXPECT_EQ(poor.entries(), 0u);
}

TEST_F(Map, ManySpacesFlushTheWholeTlbOnce)
{
  Fake_space s[5];
  for (Fake_space &x : s)
    ASSERT_EQ(map(&a, Qk_fpage::mem(0x10000000, 12, 7), &x, Qk_fpage::mem(0x700000, 12, 7)),
              Map_ok);
  // The counter is static and shared by all fake spaces, so it is reset after the setup to count
  // the unmap alone.
  Fake_space::full_flushes = 0;
  EXPECT_EQ(unmap(&a, Qk_fpage::mem(0x10000000, 12, 7), 0), 0u);
  EXPECT_EQ(Fake_space::full_flushes, 1u);
  for (Fake_space &x : s)
    {
      EXPECT_EQ(x.entries(), 0u);
      EXPECT_EQ(x.refs, 0u);
    }
}

// A task for the flexpage dispatch.
struct Fake_task
{
  unsigned caps() const { return space_caps; }
  Fake_space *mem_space() { return &space; }

  unsigned space_caps = Caps_mem | Caps_obj;
  Fake_space space;
  unsigned obj_maps = 0;
  unsigned obj_unmaps = 0;

  // Defined as friends inside the class, these are found by argument-dependent lookup on
  // Fake_task. They only count calls; the 0x10 returned here reaches the caller of fpage_map as
  // Map_failed.
  friend Mword obj_fpage_map(Fake_task *from, Qk_fpage, Fake_task *, Qk_fpage, Mword, int *)
  {
    ++from->obj_maps;
    return 0x10;
  }
  friend Mword obj_fpage_unmap(Fake_task *t, Qk_fpage, Mword, int *)
  {
    ++t->obj_unmaps;
    return 0;
  }
};

TEST_F(Map, FpageDispatchByType)
{
  Fake_task from, to;
  int reap = 0;
  // Gives the sender a real section at address 0x100000, so that the memory map further down comes
  // out empty because of the receiver's capabilities and not for want of a source.
  from.space.put(Sec_phys, 0x100, 20, Urwx);
  Qk_fpage whole(Qk_fpage::Whole_space);

  EXPECT_EQ(fpage_map(&from, Qk_fpage::io(0, 16, 7), &to, whole, 0, &reap), Map_ok);
  // An object flexpage sent to a memory window does not match. It is ignored with Map_ok, and the
  // unchanged obj_maps proves that the object code was not entered.
  EXPECT_EQ(fpage_map(&from, Qk_fpage::obj(1, 0, 7), &to, Qk_fpage::mem(0, 20, 7), 0, &reap),
            Map_ok);
  EXPECT_EQ(from.obj_maps, 0u);
  EXPECT_EQ(fpage_map(&from, Qk_fpage::obj(1, 0, 7), &to, whole, 0, &reap), Map_failed);
  EXPECT_EQ(from.obj_maps, 1u);

  to.space_caps = Caps_obj;
  EXPECT_EQ(fpage_map(&from, Qk_fpage::mem(0x100000, 20, 7), &to, whole, 0, &reap), Map_ok);
  EXPECT_EQ(to.space.entries(), 0u);

  EXPECT_EQ(fpage_unmap(&to, whole, Unmap_self, &reap), 0u);
  EXPECT_EQ(to.obj_unmaps, 1u);
}

} // namespace
