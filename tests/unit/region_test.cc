// Address ranges and the bounded sorted lists of the boot loader.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bootstrap_stubs.h"
#include "region.h"

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// Checks Region, a range with inclusive ends, and Region_list, a list sorted by begin that lives
// in an array the caller supplies. Tests hand ranges to the list, then turn its contents into Span
// values through spans() and compare them with the expected sequence; Span adds equality and
// readable failure text. Messages go to standard output and are captured, while a panic arrives as
// a Boot_panic exception. The fixture provides a 16-entry list without limits; tests of small
// arrays or of limits set up their own.
struct Span
{
  uint64_t begin;
  uint64_t end;
  bool operator==(Span const &) const = default;
};

std::ostream &operator<<(std::ostream &os, Span const &s)
{ return os << std::hex << "[0x" << s.begin << ", 0x" << s.end << "]"; }

std::vector<Span> spans(Region_list const &l)
{
  std::vector<Span> v;
  // The list's iterators are plain pointers, whereas begin() and end() of a Region are its two
  // addresses.
  for (Region const *r = l.begin(); r != l.end(); ++r)
    v.push_back({r->begin(), r->end()});
  return v;
}

std::string printed(Region const &r)
{
  CaptureStdout();
  r.vprint();
  return GetCapturedStdout();
}

class Region_list_test : public testing::Test
{
protected:
  // The list works in store, so the array has to live as long as the list is used; as members both
  // last for the whole test.
  void SetUp() override { list.init(store, 16, "regions"); }

  Region store[16];
  Region_list list;
};

}

TEST(Region, ConstructionAndEndChangesKeepBeginAtOrBelowEnd)
{
  CaptureStdout();
  EXPECT_THROW(Region(0x2000, 0x1fff), Boot_panic);
  // A range of one byte is valid since the end is inclusive.
  EXPECT_NO_THROW(Region(0x2000, 0x2000));

  Region r(0x1000, 0x1fff);
  EXPECT_THROW(r.end(0xfff), Boot_panic);
  Region s(0x1000, 0x1fff);
  EXPECT_THROW(s.begin(0x2000), Boot_panic);
  EXPECT_NE(GetCapturedStdout().find("Assertion `_begin <= _end' failed."), std::string::npos);

  CaptureStdout();
  // A size of 0 has no valid inclusive end, as begin + size - 1 falls below begin.
  EXPECT_THROW((void)Region::start_size(0x1000, 0), Boot_panic);
  EXPECT_NE(GetCapturedStdout().find("Assertion `size > 0' failed."), std::string::npos);

  Region t = Region::start_size(0x1000, 0x3000, ".x", Region::Root, 7);
  EXPECT_EQ(t.end(), 0x3fffu);
  EXPECT_EQ(t.size(), 0x3000u);
  EXPECT_EQ(t.sub_type(), 7);
}

TEST(Region, VprintShowsRangeSizeTypeAndName)
{
  EXPECT_EQ(printed(Region(0x1000000, 0x10fffff, ".bootstrap", Region::Boot)),
            "    [  1000000,   10fffff] {   100000} Boot   bootstrap\n");
  // Names without a leading dot are command lines: the module name is shown.
  EXPECT_EQ(printed(Region(0x200000, 0x2fffff, "rom/tessel -serial_esc", Region::Kernel)),
            "    [   200000,    2fffff] {   100000} Kern   rom/tessel\n");
  EXPECT_EQ(printed(Region(0x100000000ull, 0x1ffffffffull, ".ram", Region::Ram)),
            "    [100000000, 1ffffffff] {100000000} Ram    ram\n");

  char const *const names[] = { "Gap   ", "Kern  ", "Pager0", "Boot  ",
                                "Root  ", "Arch  ", "Ram   ", "Info  " };
  // The names stand in the order of the type's numeric values and are padded to six characters,
  // which keeps the printed columns aligned.
  for (unsigned t = 0; t < 8; ++t)
    EXPECT_STREQ(Region(1, 1, nullptr, Region::Type(t)).type_name(), names[t]);
}

TEST(Region_list, AddressLimitKeepsCutsOrDropsRam)
{
  Region store[4];
  Region_list ram;
  // 0xbd000000 is 3024 MiB and the first address not allowed; ~0ull leaves the combined size
  // unlimited.
  ram.init(store, 4, "RAM", ~0ull, 0xbd000000);

  CaptureStdout();
  ram.add(Region(0x3f000000, 0x3fffffff, ".ram", Region::Ram));
  EXPECT_EQ(GetCapturedStdout(), "");

  CaptureStdout();
  ram.add(Region(0xbc000000, 0xbdffffff, ".ram", Region::Ram));
  EXPECT_EQ(GetCapturedStdout(),
            "  Limiting 'RAM' region   [ bc000000,  bdffffff] {  2000000} to "
            "  [ bc000000,  bcffffff] {  1000000} due to 3024 MB address limit\n");

  CaptureStdout();
  ram.add(Region(0xbd000000, 0xbdffffff, ".ram", Region::Ram));
  EXPECT_EQ(GetCapturedStdout(),
            "  Dropping 'RAM' region   [ bd000000,  bdffffff] {  1000000}"
            " due to 3024 MB address limit\n");

  EXPECT_EQ(spans(ram), (std::vector<Span>{{0x3f000000, 0x3fffffff},
                                           {0xbc000000, 0xbcffffff}}));
  // Two ranges of 16 MiB count: the cut one with its shortened size, the dropped one not at all.
  EXPECT_EQ(ram.combined_size(), 0x2000000u);
}

TEST(Region_list, CombinedSizeLimitCutsTheFirstAndDropsTheRest)
{
  Region store[4];
  Region_list ram;
  ram.init(store, 4, "RAM", 512ull << 20, 0xbd000000);

  CaptureStdout();
  // 1 GiB meets a limit of 512 MiB, so the end moves to 0x1fffffff and nothing remains for later
  // ranges.
  ram.add(Region(0, 0x3fffffff, ".ram", Region::Ram));
  EXPECT_EQ(GetCapturedStdout(),
            "  Limiting 'RAM' region   [        0,  3fffffff] { 40000000} to "
            "  [        0,  1fffffff] { 20000000} due to 512 MB size limit\n");

  CaptureStdout();
  ram.add(Region(0x40000000, 0x40000fff, ".ram", Region::Ram));
  EXPECT_EQ(GetCapturedStdout(),
            "  Dropping 'RAM' region   [ 40000000,  40000fff] {     1000}"
            " due to 512 MB size limit\n");
  EXPECT_EQ(spans(ram), (std::vector<Span>{{0, 0x1fffffff}}));
}

TEST(Region_list, PartialSizeLimitCutsToTheRemainder)
{
  Region store[4];
  Region_list ram;
  ram.init(store, 4, "RAM", 0x3000);
  ram.add(Region(0x10000, 0x11fff));
  CaptureStdout();
  // 0x2000 bytes are used, which leaves 0x1000 of the 0x3000: the range ends at 0x20fff.
  ram.add(Region(0x20000, 0x2ffff));
  GetCapturedStdout();
  EXPECT_EQ(spans(ram), (std::vector<Span>{{0x10000, 0x11fff}, {0x20000, 0x20fff}}));
  EXPECT_EQ(ram.combined_size(), 0x3000u);
}

TEST_F(Region_list_test, InvalidRegionIsReportedAndIgnored)
{
  CaptureStdout();
  // Begin and end are both 0, which the list takes for an invalid range rather than for one byte
  // at address 0; a range that merely begins at 0 is accepted.
  list.add(Region(0, 0));
  EXPECT_EQ(GetCapturedStdout(), "  WARNING: trying to add invalid region to regions list.\n");
  EXPECT_EQ(list.count(), 0u);
}

TEST_F(Region_list_test, InsertKeepsTheListSortedAndCountsSizes)
{
  list.add(Region(0x5000, 0x5fff));
  list.add(Region(0x1000, 0x1fff));
  list.add(Region(0x9000, 0x9fff));
  list.add(Region(0x3000, 0x3fff));
  list.add(Region(0x2000, 0x2fff));  // touching its neighbours, not overlapping
  EXPECT_EQ(spans(list), (std::vector<Span>{{0x1000, 0x1fff}, {0x2000, 0x2fff},
                                            {0x3000, 0x3fff}, {0x5000, 0x5fff},
                                            {0x9000, 0x9fff}}));
  EXPECT_EQ(list.combined_size(), 0x5000u);
}

TEST_F(Region_list_test, OverlapWithoutPermissionReportsAndStops)
{
  list.add(Region(0x1000, 0x1fff, ".bootstrap", Region::Boot));
  list.add(Region(0x4000, 0x4fff, ".other", Region::Boot));

  CaptureStdout();
  // Shares 0x1800 to 0x1fff with the first region. The report names both ranges and dumps the list
  // before the panic.
  EXPECT_THROW(list.add(Region(0x1800, 0x27ff, ".new", Region::Root)), Boot_panic);
  std::string const out = GetCapturedStdout();
  EXPECT_NE(out.find("  New region for list regions:\t"
                     "    [     1800,      27ff] {     1000} Root   new\n"
                     "  overlaps with:         \t"
                     "    [     1000,      1fff] {     1000} Boot   bootstrap\n"
                     "Regions of list 'regions'\n"),
            std::string::npos) << out;
  EXPECT_NE(out.find("region overlap\n"), std::string::npos);

  // A range that ends right where a listed one begins is no overlap, one
  // byte more is.
  EXPECT_NO_THROW(list.add(Region(0x3000, 0x3fff)));
  CaptureStdout();
  EXPECT_THROW(list.add(Region(0x2000, 0x3000)), Boot_panic);
  GetCapturedStdout();
  EXPECT_EQ(list.count(), 3u);
}

TEST_F(Region_list_test, AllowedOverlapIsInsertedInOrderOfBegin)
{
  list.add(Region(0x1000, 0x4fff, ".a"));
  list.add(Region(0x8000, 0x8fff, ".b"));
  // Begins inside the first region: must come after it, not before.
  list.add(Region(0x2000, 0x2fff, ".c"), true);
  // Spans both, begins below them.
  list.add(Region(0x800, 0x9fff, ".d"), true);
  // Begins inside the last and reaches beyond it.
  list.add(Region(0x8800, 0xafff, ".e"), true);
  // The order depends on the begin addresses alone: the widest range comes first as it begins at
  // 0x800, wherever it ends.
  EXPECT_EQ(spans(list), (std::vector<Span>{{0x800, 0x9fff}, {0x1000, 0x4fff},
                                            {0x2000, 0x2fff}, {0x8000, 0x8fff},
                                            {0x8800, 0xafff}}));
}

TEST(Region_list, FullListIsMergedBeforeItOverflows)
{
  // One pointer for both adds, since merging compares the name's address.
  char const *const name = ".Module";
  Region store[3];
  Region_list l;
  l.init(store, 3, "regions");
  l.add(Region(0x1000, 0x1fff, name, Region::Root, 7));
  l.add(Region(0x2000, 0x2fff, name, Region::Root, 7));
  l.add(Region(0x8000, 0x8fff, ".x"));
  l.add(Region(0x9000, 0x9fff, ".y"));  // room made by merging the first two
  EXPECT_EQ(spans(l), (std::vector<Span>{{0x1000, 0x2fff}, {0x8000, 0x8fff},
                                         {0x9000, 0x9fff}}));

  CaptureStdout();
  try
    {
      // Three entries are left and none can merge, .x and .y touching but having different names,
      // so there is no room.
      l.add(Region(0xa000, 0xafff, ".z"));
      ADD_FAILURE() << "no panic";
    }
  catch (Boot_panic const &e)
    {
      EXPECT_STREQ(e.what(), "Bootstrap: add_nolimitcheck: Region overflow\n");
    }
  // Outside the try block, so that the capture ends on either path.
  GetCapturedStdout();
}

TEST_F(Region_list_test, OptimizeMergesOnlyEqualNeighbours)
{
  char const *const module = ".Module";
  // An array has its own address, whereas a second literal with the same text might share the
  // first one's.
  static char const other_module[] = ".Module";
  list.add(Region(0x10000, 0x10fff, module, Region::Root, 7));
  // Ends at 0x117ff, within page 0x11000. The next region starts in page 0x12000, so the pages are
  // neighbours and the merged region also covers 0x11800 to 0x123ff.
  list.add(Region(0x11000, 0x117ff, module, Region::Root, 7));
  // Ends mid-page: the next page still counts as neighbouring.
  list.add(Region(0x12400, 0x12fff, module, Region::Root, 7));
  // A free page in between: no merge.
  list.add(Region(0x14000, 0x14fff, module, Region::Root, 7));
  // Same text, different sub type; then same text in another object.
  list.add(Region(0x15000, 0x15fff, module, Region::Root, 0));
  list.add(Region(0x16000, 0x16fff, other_module, Region::Root, 0));
  // Different type.
  list.add(Region(0x17000, 0x17fff, other_module, Region::Boot, 0));

  list.optimize();
  EXPECT_EQ(spans(list), (std::vector<Span>{{0x10000, 0x12fff}, {0x14000, 0x14fff},
                                            {0x15000, 0x15fff}, {0x16000, 0x16fff},
                                            {0x17000, 0x17fff}}));
  EXPECT_EQ(list.begin()->name(), module);
  EXPECT_EQ(list.begin()->sub_type(), 7);
}

TEST_F(Region_list_test, OptimizeKeepsTheLargerEnd)
{
  char const *const name = ".Module";
  list.add(Region(0x1000, 0x8fff, name, Region::Root, 7));
  // Lies inside the first region. Taking the later entry's end on merging would shrink the result
  // to 0x2fff.
  list.add(Region(0x2000, 0x2fff, name, Region::Root, 7), true);
  list.add(Region(0xb000, 0xbfff, name, Region::Root, 7));
  list.optimize();
  EXPECT_EQ(spans(list), (std::vector<Span>{{0x1000, 0x8fff}, {0xb000, 0xbfff}}));
}

TEST_F(Region_list_test, SubCutsFrontMiddleTailOrWhole)
{
  list.add(Region(0x10000, 0x12fff, ".mod", Region::Root, 7));
  // Cutting out the middle turns one entry into two, and both must carry the name, type and sub
  // type.
  ASSERT_TRUE(list.sub(Region(0x11000, 0x11fff)));
  EXPECT_EQ(spans(list), (std::vector<Span>{{0x10000, 0x10fff}, {0x12000, 0x12fff}}));
  for (Region const *r = list.begin(); r != list.end(); ++r)
    {
      EXPECT_STREQ(r->name(), ".mod");
      EXPECT_EQ(r->type(), Region::Root);
      EXPECT_EQ(r->sub_type(), 7);
    }

  list.add(Region(0x20000, 0x23fff, ".t"));
  ASSERT_TRUE(list.sub(Region(0x20000, 0x20fff)));   // front
  ASSERT_TRUE(list.sub(Region(0x23000, 0x23fff)));   // tail
  ASSERT_TRUE(list.sub(Region(0x10000, 0x10fff)));   // whole
  EXPECT_EQ(spans(list), (std::vector<Span>{{0x12000, 0x12fff}, {0x21000, 0x22fff}}));

  // Not wholly inside one region.
  EXPECT_FALSE(list.sub(Region(0x12800, 0x21800)));
  EXPECT_FALSE(list.sub(Region(0x30000, 0x30fff)));
  // The failed cuts leave the list untouched, although the first range overlapped both entries.
  EXPECT_EQ(list.count(), 2u);
}

TEST_F(Region_list_test, FindAndContainsReturnTheFirstMatch)
{
  list.add(Region(0x1000, 0x1fff, ".a"));
  list.add(Region(0x3000, 0x5fff, ".b"));
  list.add(Region(0x4000, 0x4fff, ".c"), true);

  EXPECT_EQ(list.find(Region(0x2000, 0x2fff)), nullptr);
  // The range covers the last byte of .a and the first of .b; the lower one is returned.
  EXPECT_STREQ(list.find(Region(0x1fff, 0x3000))->name(), ".a");
  EXPECT_STREQ(list.find(Region(0x4800, 0x4800))->name(), ".b");
  // Both regions are touched, but neither holds the whole range.
  EXPECT_EQ(list.contains(Region(0x1fff, 0x3000)), nullptr);
  // .c equals the range exactly, yet .b holds it too and comes earlier in the list.
  EXPECT_STREQ(list.contains(Region(0x4000, 0x4fff))->name(), ".b");
}

TEST_F(Region_list_test, FindFreeSearchesUpwardsAligned)
{
  list.add(Region(0x3000, 0x3fff));
  list.add(Region(0x4000, 0x40ff));
  list.add(Region(0x8000, 0x8fff));

  struct Case { uint64_t begin, end, size; unsigned align; uint64_t expect; };
  // For a begin of 0x2001 the search rounds up to 0x3000, steps over that region to 0x4000, then
  // past 0x40ff to 0x4100, which rounds up to 0x5000. From there 0x3000 bytes end at 0x7fff, while
  // one byte more runs into 0x8000 and moves the hit to 0x9000.
  Case const cases[] = {
    { 0x1001, 0xffff, 0x1000, 12, 0x2000 },   // first aligned address
    { 0x2001, 0xffff, 0x1000, 12, 0x5000 },   // skips both listed regions
    { 0x2001, 0xffff, 0x3000, 12, 0x5000 },   // fits exactly below 0x8000
    { 0x2001, 0xffff, 0x3001, 12, 0x9000 },
    { 0x4000, 0xffff, 0x100, 0, 0x4100 },     // byte alignment
    { 0x9000, 0x9fff, 0x1000, 12, 0x9000 },   // exactly the search range
    { 0x9000, 0x9ffe, 0x1000, 12, 0 },        // one byte short
    { 0x7000, 0xbfff, 0x2000, 13, 0xa000 },   // 8 KiB alignment
    { 0x3000, 0x8fff, 0x1000, 16, 0 },        // no aligned address inside
  };
  for (Case const &c : cases)
    EXPECT_EQ(list.find_free(Region(c.begin, c.end), c.size, c.align), c.expect)
      << std::hex << c.begin << " size " << c.size << " align " << c.align;

  // At the top of the address space the search ends instead of wrapping.
  EXPECT_EQ(list.find_free(Region(0xfffffffffffff000, ~0ull), 0x2000, 12), 0u);
  // The gaps below 0x10000 are now all too small, and the last region ends at ~0ull, so the
  // address after it would wrap to 0. The search has to stop there.
  list.add(Region(0x0, 0xfff));
  list.add(Region(0x10000, ~0ull));
  EXPECT_EQ(list.find_free(Region(0x0, ~0ull), 0x10000, 12), 0u);
}

TEST_F(Region_list_test, FindFreeRevSearchesDownwardsAligned)
{
  list.add(Region(0x3000, 0x3fff));
  list.add(Region(0x8000, 0x8fff));

  struct Case { uint64_t begin, end, size; unsigned align; uint64_t expect; };
  // A candidate is the end minus size - 1, rounded down: 0x9ffe - 0xfff is 0x8fff, giving 0x8000,
  // which is listed, so the hit is 0x7000. The gap from 0x4000 to 0x7fff takes 0x4000 bytes
  // exactly. In the last case the size exceeds the range and the candidate would fall below zero.
  Case const cases[] = {
    { 0x1000, 0xffff, 0x1000, 12, 0xf000 },
    { 0x1000, 0x9fff, 0x1000, 12, 0x9000 },
    { 0x1000, 0x8fff, 0x1000, 12, 0x7000 },   // below the region at the top
    { 0x1000, 0x8fff, 0x4000, 12, 0x4000 },
    { 0x1000, 0x8fff, 0x4001, 12, 0 },        // too big for either gap
    { 0x1000, 0x2fff, 0x2000, 12, 0x1000 },
    { 0x1000, 0x9ffe, 0x1000, 12, 0x7000 },   // the top page is not whole
    { 0x100, 0x2fff, 0x4000, 12, 0 },         // bigger than the range
  };
  for (Case const &c : cases)
    EXPECT_EQ(list.find_free_rev(Region(c.begin, c.end), c.size, c.align), c.expect)
      << std::hex << c.begin << "-" << c.end << " size " << c.size;
}

TEST_F(Region_list_test, DumpPrintsTheListInOrder)
{
  list.add(Region(0x2000, 0x2fff, ".b", Region::Kernel));
  list.add(Region(0x1000, 0x1fff, "pager0", Region::Pager0));
  // A null name is allowed and prints as empty text.
  list.add(Region(0x3000, 0x3fff, nullptr, Region::Arch));
  CaptureStdout();
  list.dump();
  EXPECT_EQ(GetCapturedStdout(),
            "Regions of list 'regions'\n"
            "    [     1000,      1fff] {     1000} Pager0 pager0\n"
            "    [     2000,      2fff] {     1000} Kern   b\n"
            "    [     3000,      3fff] {     1000} Arch   \n");
}
