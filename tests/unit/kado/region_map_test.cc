// Region maps: areas, the address search, attach and detach outcomes,
// listing, and the page-fault service with its warnings.

#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "dataspace_cont.h"
#include "kado_test.h"
#include "malloc.h"
#include "region_map.h"

using namespace Kado;
using Qk::Kip::Mem_desc;
using Qk::Kip::Mem_type;

namespace {

// Checks Region_map in two ways: by direct calls to attach, detach, find and map, and by messages
// from a Client, whose replies carry a count, an outcome or a negative error in the label and
// results in the message registers. Tests build their own maps over the fixture's allocator and
// dataspaces, so no region passes from one test to the next. Where a test needs to see what is
// left in a map, it reads it back with regions(), which goes through the list operation. Range
// ends are inclusive: 0x1000 bytes at 0x3000 end at 0x3fff.
constexpr User_space Bounds{ 0, 0xbfffffff };

// The dataspaces are members so that they outlive the maps, which the tests declare as locals and
// whose regions refer to them.
class Region_map_test : public Kado_test
{
protected:
  Q_alloc alloc{ 0 };
  // Attach and map only look at addresses: no memory behind it.
  Dataspace_static ds{ 0x10000000, 0x100000, 7, 12 };
  // Same range as ds, but rights 5 lack the write bit 2, so an attach that asks for 6 must fail on
  // the dataspace itself.
  Dataspace_static ro{ 0x10000000, 0x100000, 5, 12 };

  // Reads the whole region list in ascending order, one reply after another. The label counts the
  // ranges in a reply, and each range takes two registers, start then end.
  std::vector<Rm_range> regions(Region_map const &rm)
  {
    std::vector<Rm_range> v;
    Client c;
    uint32_t from = 0;
    for (;;)
      {
        qk_msgtag_t t = c.send(const_cast<Region_map &>(rm), 1, { Region_map::Op_list_regions, from });
        for (int i = 0; i < t.label(); ++i)
          v.push_back({ c.u.mr[2 * i], c.u.mr[2 * i + 1] });
        // A reply that is not full is the last one. If the list ends exactly on a full reply, the
        // next request returns no ranges and stops the loop here.
        if (t.label() < int(Region_map::Max_list))
          return v;
        // Only a full reply gets here, so v is not empty. The end is inclusive, so the next
        // request starts one byte behind it and cannot return the same region again.
        from = v.back().end + 1;
      }
  }
};

bool operator==(Rm_range a, Rm_range b) { return a.start == b.start && a.end == b.end; }

TEST_F(Region_map_test, AreasFromTheKipAndPageZero)
{
  Mem_desc const descs[] = {
    Mem_desc(0x100000, 0x1fffff, Mem_type::Reserved, 0, true),
    Mem_desc(0x180000, 0x2fffff, Mem_type::Reserved, 0, true),  // overlaps: skipped
    Mem_desc(0x400000, 0x4fffff, Mem_type::Reserved, 0, false), // not virtual
    Mem_desc(0x400000, 0x4fffff, Mem_type::Conventional, 0, true),
  };
  Region_map rm(&alloc, Bounds, descs, 4);
  ASSERT_NE(rm.find_area(0), nullptr);
  EXPECT_EQ(rm.find_area(0)->range.end, 0xfffu);
  ASSERT_NE(rm.find_area(0x100000), nullptr);
  EXPECT_EQ(rm.find_area(0x100000)->range.end, 0x1fffffu);
  EXPECT_EQ(rm.find_area(0x100000)->h.flags, Region_map::F_reserved);
  // The overlapping descriptor is dropped whole, not trimmed: its part behind 0x1fffff is not
  // reserved either.
  EXPECT_EQ(rm.find_area(0x200000), nullptr);
  EXPECT_EQ(rm.find_area(0x400000), nullptr);

  // A KIP area at 0 replaces the page-0 area.
  Mem_desc const low[] = { Mem_desc(0, 0x7fff, Mem_type::Reserved, 0, true) };
  Region_map rm2(&alloc, Bounds, low, 1);
  EXPECT_EQ(rm2.find_area(0)->range.end, 0x7fffu);
}

TEST_F(Region_map_test, AttachChecksInOrder)
{
  // The lower bound of 0x1000 lets the table test an address below it without the page-0 area
  // being the reason for the refusal.
  Region_map rm(&alloc, { 0x1000, 0xbfffffff }, nullptr, 0);
  uint32_t const x = 0x3000;
  struct Case
  {
    // The low three bits of flags are rights: 4 read, 2 write, 1 execute. A region with 0x800
    // takes no dataspace, so a null ds is valid there and only its zero size fails.
    uint32_t start, size, flags;
    Dataspace *ds;
    // Rights of the item that names the dataspace. Bit 0 permits writing, so flags 6 need it and
    // flags 4 or 0x35 do not.
    unsigned rights;
    int result;
  } const cases[] = {
    { x, 0x1000, 0x400 | 4, &ds, 1, -22 },     // refused flag, before anything else
    { x, 0x1000, 0x400 | 4, nullptr, 1, -22 },
    { x, 0x1000, 4, nullptr, 1, -2 },          // no dataspace
    { x, 0x1000, 6, &ro, 1, -1 },              // more rights than the dataspace
    { x, 0x1000, 6, &ds, 0, -1 },              // write without the item's W
    { x, 0x1000, 0x35, &ro, 0, 0 },            // cache bits are no rights
    { x, 0, 4, &ds, 1, -22 },
    { x, 0, 0x800, nullptr, 0, -22 },
    { 0, 0x1000, 4, &ds, 1, -99 },             // below the lower bound
    { 0xbffff000, 0x2000, 4, &ds, 1, -99 },    // beyond the upper bound
    { x, 0xfffff001, 4, &ds, 1, -99 },
  };
  for (auto const &c : cases)
    {
      // attach takes the address by pointer and may write the chosen one back, so it gets a copy
      // of the constant case.
      uint32_t s = c.start;
      EXPECT_EQ(rm.attach(&s, c.size, c.flags, 0, 0, c.ds, c.rights, 0), c.result)
        << std::hex << c.start << " " << c.size << " " << c.flags;
      // The cases share one map. A region left at x would make the one-byte attach below fail with
      // -99 for an overlap.
      if (c.result == 0)
        {
          uint32_t cap;
          Rm_range d;
          EXPECT_EQ(rm.detach(s, 1, 0, &d, &cap), 0);
        }
    }

  // One byte attaches a whole page; a second attach there overlaps.
  uint32_t s = x + 0x123;
  // Start and end are widened to page borders: 0x3123 goes down to 0x3000, and the single byte
  // extends the region to 0x3fff.
  ASSERT_EQ(rm.attach(&s, 1, 4, 0, 0, &ds, 1, 0x77000), 0);
  EXPECT_EQ(s, x);
  EXPECT_EQ(rm.find(x)->range.end, x + 0xfff);
  EXPECT_EQ(rm.find(x)->h.client_cap, 0x77000u);
  uint32_t s2 = x;
  EXPECT_EQ(rm.attach(&s2, 0x1000, 0x800, 0, 0, nullptr, 0, 0), -99);
  EXPECT_EQ(regions(rm).size(), 1u);
}

TEST_F(Region_map_test, AreasAndAttachInsideThem)
{
  Mem_desc const descs[] = { Mem_desc(0x40000000, 0x400fffff, Mem_type::Reserved, 0, true) };
  Region_map rm(&alloc, Bounds, descs, 1);
  Client c;
  qk_msgtag_t t = c.send(rm, 1, { Region_map::Op_reserve_area, 0x100000, 0x10000, 0, 0 });
  ASSERT_EQ(t.label(), 0);
  // The reserved area is [0x100000, 0x10ffff]. Without F_in_area it is closed to attach, and with
  // the flag the region must lie wholly inside it.
  EXPECT_EQ(c.u.mr[0], 0x100000u);
  EXPECT_EQ(c.send(rm, 1, { Region_map::Op_reserve_area, 0x108000, 0x1000, 0, 0 }).label(), -99);

  uint32_t s = 0x104000;
  EXPECT_EQ(rm.attach(&s, 0x1000, 4, 0, 0, &ds, 1, 0), -99);
  s = 0x104000;
  EXPECT_EQ(rm.attach(&s, 0x1000, 4 | Region_map::F_in_area, 0, 0, &ds, 1, 0), 0);
  // Not past the area's end.
  s = 0x10f000;
  // 0x10f000 + 0x2000 - 1 is 0x110fff, beyond the area's last byte 0x10ffff, although the start
  // lies inside.
  EXPECT_EQ(rm.attach(&s, 0x2000, 4 | Region_map::F_in_area, 0, 0, &ds, 1, 0), -99);
  // A search inside the area skips the region there.
  s = 0x104000;
  EXPECT_EQ(rm.attach(&s, 0x1000, 4 | Region_map::F_in_area | Region_map::F_search, 0, 0, &ds,
                      1, 0), 0);
  EXPECT_EQ(s, 0x105000u);
  // The KIP's areas are not for attaching.
  s = 0x40000000;
  EXPECT_EQ(rm.attach(&s, 0x1000, 4 | Region_map::F_in_area, 0, 0, &ds, 1, 0), -99);
  // No area covers 0x50000000. F_in_area demands one, so a free address is refused as well.
  s = 0x50000000;
  EXPECT_EQ(rm.attach(&s, 0x1000, 4 | Region_map::F_in_area, 0, 0, &ds, 1, 0), -99);

  // Areas searched for a free range keep clear of areas and regions.
  t = c.send(rm, 1, { Region_map::Op_reserve_area, 0, 0x200000, Region_map::F_search, 21 });
  ASSERT_EQ(t.label(), 0);
  // Order 21 asks for multiples of 0x200000. Address 0 is one, but that range would cover page 0
  // and the area at 0x100000, so the next multiple is taken.
  EXPECT_EQ(c.u.mr[0], 0x200000u);
  t = c.send(rm, 1, { Region_map::Op_list_areas, 0 });
  // The four are page 0, the area at 0x100000, the one just found, and the KIP's at 0x40000000.
  // They come as start and end pairs in ascending order, so register 3 is the second area's end
  // and register 5 the third's.
  ASSERT_EQ(t.label(), 4);
  EXPECT_EQ(c.u.mr[0], 0u);
  EXPECT_EQ(c.u.mr[3], 0x10ffffu);
  EXPECT_EQ(c.u.mr[5], 0x3fffffu);

  // Any address inside names the area, here its last byte. The second call finds nothing there and
  // gets -2.
  EXPECT_EQ(c.send(rm, 1, { Region_map::Op_free_area, 0x10ffff }).label(), 0);
  EXPECT_EQ(c.send(rm, 1, { Region_map::Op_free_area, 0x10ffff }).label(), -2);
  EXPECT_EQ(c.send(rm, 1, { Region_map::Op_reserve_area, 0x100000, 0, 0, 0 }).label(), -22);
  EXPECT_EQ(c.send(rm, 1, { Region_map::Op_reserve_area, 0x100000, 0x1000, 0 }).label(), -1001);
}

TEST_F(Region_map_test, SearchAlignsAndNeverGivesPageZero)
{
  Region_map rm(&alloc, Bounds, nullptr, 0);
  uint32_t s = 0;
  ASSERT_EQ(rm.attach(&s, 0x1000, 4 | Region_map::F_search, 0, 0, &ds, 1, 0), 0);
  EXPECT_EQ(s, 0x1000u);
  s = 0;
  // Order 14 means multiples of 0x4000. Address 0 is blocked by page 0, so the region becomes
  // [0x4000, 0x6fff].
  ASSERT_EQ(rm.attach(&s, 0x3000, 4 | Region_map::F_search, 0, 14, &ds, 1, 0), 0);
  EXPECT_EQ(s, 0x4000u);
  s = 0x5000;  // a hint inside a region moves on behind it
  ASSERT_EQ(rm.attach(&s, 0x1000, 4 | Region_map::F_search, 0, 0, &ds, 1, 0), 0);
  EXPECT_EQ(s, 0x7000u);
  s = 0xbfffe000;  // the last two pages
  ASSERT_EQ(rm.attach(&s, 0x2000, 4 | Region_map::F_search, 0, 0, &ds, 1, 0), 0);
  EXPECT_EQ(s, 0xbfffe000u);
  s = 0xbffff000;
  // The next multiple of 2^31 behind this hint is 0x100000000, which is 0 in 32 bits. The search
  // must fail there instead of going on from low addresses.
  EXPECT_EQ(rm.attach(&s, 0x2000, 4 | Region_map::F_search, 0, 31, &ds, 1, 0), -99);
  s = 0;
  // This size is the whole of Bounds. It would fit only at 0, which page 0 blocks.
  EXPECT_EQ(rm.attach(&s, 0xc0000000, 4 | Region_map::F_search, 0, 0, &ds, 1, 0), -99);
}

TEST_F(Region_map_test, DetachOutcomes)
{
  // Regions a [0x10000, 0x13fff] and b [0x14000, 0x17fff]; the one
  // attached first is the tree's root, which a detach meets first.
  struct Case
  {
    bool b_first;
    uint32_t addr, size, flags;
    // 0 means the whole region went, 1 that one end was cut off, 2 that a hole split it in two. 4
    // is added when the range also reaches another region, so 5 is a cut end with more to detach.
    // One call changes one region, and flag 2 takes all of it even for a partial range.
    int outcome;
    // The part really removed, clipped to the region: asking for [0xf000, 0x10fff] gives [0x10000,
    // 0x10fff].
    Rm_range gone;
    std::vector<Rm_range> left;
  } const cases[] = {
    { false, 0x11000, 0x1000, 0, 2, { 0x11000, 0x11fff },
      { { 0x10000, 0x10fff }, { 0x12000, 0x13fff }, { 0x14000, 0x17fff } } },
    { false, 0x12000, 0x2000, 0, 1, { 0x12000, 0x13fff }, { { 0x10000, 0x11fff }, { 0x14000, 0x17fff } } },
    { false, 0x12000, 0x4000, 0, 5, { 0x12000, 0x13fff }, { { 0x10000, 0x11fff }, { 0x14000, 0x17fff } } },
    { false, 0x10000, 0x1000, 0, 1, { 0x10000, 0x10fff }, { { 0x11000, 0x13fff }, { 0x14000, 0x17fff } } },
    { false, 0xf000, 0x2000, 0, 1, { 0x10000, 0x10fff }, { { 0x11000, 0x13fff }, { 0x14000, 0x17fff } } },
    { false, 0x10000, 0x4000, 0, 0, { 0x10000, 0x13fff }, { { 0x14000, 0x17fff } } },
    { false, 0x11000, 0x1000, 2, 0, { 0x10000, 0x13fff }, { { 0x14000, 0x17fff } } },
    { false, 0x10000, 0x8000, 0, 4, { 0x10000, 0x13fff }, { { 0x14000, 0x17fff } } },
    { false, 0x20000, 0x1000, 0, -2, { 0, 0 }, { { 0x10000, 0x13fff }, { 0x14000, 0x17fff } } },
    { false, 0x10000, 0, 0, -22, { 0, 0 }, { { 0x10000, 0x13fff }, { 0x14000, 0x17fff } } },
    { true, 0x12000, 0x4000, 0, 5, { 0x14000, 0x15fff },
      { { 0x10000, 0x13fff }, { 0x16000, 0x17fff } } },
  };
  for (auto const &c : cases)
    {
      Region_map rm(&alloc, Bounds, nullptr, 0);
      // Runs twice, attaching the region that b_first names and then the other, so the table
      // controls which one becomes the root.
      for (bool b : { c.b_first, !c.b_first })
        {
          uint32_t s = b ? 0x14000 : 0x10000;
          ASSERT_EQ(rm.attach(&s, 0x4000, 4, b ? 0x200000 : 0x100000, 0, &ds, 1,
                              b ? 0xb000 : 0xa000), 0);
        }
      Rm_range gone{ 0, 0 };
      uint32_t cap = 0;
      int outcome = rm.detach(c.addr, c.size, c.flags, &gone, &cap);
      EXPECT_EQ(outcome, c.outcome) << std::hex << c.addr << " " << c.size;
      // Range and capability are compared only on success; the error rows give no values to
      // expect.
      if (outcome >= 0)
        {
          EXPECT_TRUE(gone == c.gone) << std::hex << c.addr << ": " << gone.start << "-" << gone.end;
          // In each successful case the region attached first is the one changed, so its
          // capability comes back.
          EXPECT_EQ(cap, c.b_first ? 0xb000u : 0xa000u);
        }
      auto left = regions(rm);
      ASSERT_EQ(left.size(), c.left.size()) << std::hex << c.addr << " " << c.size;
      for (size_t i = 0; i < left.size(); ++i)
        EXPECT_TRUE(left[i] == c.left[i]) << std::hex << c.addr << ": " << left[i].start;
    }
}

TEST_F(Region_map_test, DetachedPartsKeepTheirOffsets)
{
  Region_map rm(&alloc, Bounds, nullptr, 0);
  uint32_t s = 0x10000;
  ASSERT_EQ(rm.attach(&s, 0x8000, 6, 0x3000, 0, &ds, 1, 0), 0);
  Rm_range gone;
  uint32_t cap;
  // Removing [0x12000, 0x12fff] leaves a front part and a back part at 0x13000. The back part
  // starts 0x3000 into the region, so its offset is 0x3000 + 0x3000 = 0x6000. The next detach
  // moves the front part's start and offset up by 0x1000.
  ASSERT_EQ(rm.detach(0x12000, 0x1000, 0, &gone, &cap), 2);
  ASSERT_EQ(rm.detach(0x10000, 0x1000, 0, &gone, &cap), 1);
  Rm_node const *front = rm.find(0x11000);
  Rm_node const *back = rm.find(0x13000);
  ASSERT_NE(front, nullptr);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(front->h.ds.get(), &ds);
  EXPECT_EQ(back->h.ds.get(), &ds);
  EXPECT_EQ(front->h.offset, 0x4000u);
  EXPECT_EQ(back->h.offset, 0x6000u);
  EXPECT_EQ(back->h.flags, 6u);

  // Faults in both show the dataspace at the right place.
  Map_item item;
  ASSERT_EQ(Region_map::map(*back, 0x13000, false, &item), 0);
  // The mapped page may be larger than 4 KiB and then starts below the fault. Adding the fault
  // address's low order() bits gives the byte that was really hit.
  EXPECT_EQ(item.fp.mem_address() + (0x13000 & ((1u << item.fp.order()) - 1)),
            ds.start() + 0x6000);
  ASSERT_EQ(Region_map::map(*front, 0x11000, false, &item), 0);
  EXPECT_EQ(item.fp.mem_address() + (0x11000 & ((1u << item.fp.order()) - 1)),
            ds.start() + 0x4000);
}

TEST_F(Region_map_test, DetachClearsWhenAsked)
{
  // Clearing writes to the dataspace, so this one needs real memory. The extra 4096 bytes leave
  // room to round the base up to a page.
  std::vector<char> mem(0x4000 + 4096);
  uintptr_t base = (reinterpret_cast<uintptr_t>(mem.data()) + 4095) & ~uintptr_t(4095);
  memset(reinterpret_cast<void *>(base), 0x5a, 0x4000);
  Dataspace_static mds(base, 0x4000, 7, 12);
  Region_map rm(&alloc, Bounds, nullptr, 0);
  for (uint32_t flags : { 6u | Region_map::F_clear, 4u | Region_map::F_clear })
    {
      uint32_t s = 0x10000;
      ASSERT_EQ(rm.attach(&s, 0x4000, flags, 0, 0, &mds, 1, 0), 0);
      Rm_range gone;
      uint32_t cap;
      ASSERT_EQ(rm.detach(0x12000, 0x2000, 0, &gone, &cap), 1);
      // The rest of the region is exactly this range, so the outcome is 0 and the next round can
      // attach at the same address.
      ASSERT_EQ(rm.detach(0x10000, 0x2000, 4, &gone, &cap), 0);  // keep the memory
    }
  auto *b = reinterpret_cast<char const *>(base);
  EXPECT_EQ(b[0x1fff], 0x5a);
  EXPECT_EQ(b[0x2000], 0);   // cleared once, by the writable region
  EXPECT_EQ(b[0x3fff], 0);
}

TEST_F(Region_map_test, ListingInPages)
{
  Region_map rm(&alloc, Bounds, nullptr, 0);
  for (uint32_t i = 0; i < 40; ++i)
    {
      // A free page lies between neighbours, so the ranges stay distinct, and attaching downward
      // shows that the listing sorts by address, not by age.
      uint32_t s = 0x100000 + (39 - i) * 0x2000;  // in descending order
      ASSERT_EQ(rm.attach(&s, 0x1000, 4, 0, 0, &ds, 1, 0), 0);
    }
  Client c;
  qk_msgtag_t t = c.send(rm, 0, { Region_map::Op_list_regions, 0 });
  ASSERT_EQ(t.label(), 31);
  // 31 ranges of two words each.
  EXPECT_EQ(t.words(), 62u);
  for (unsigned i = 0; i < 31; ++i)
    {
      EXPECT_EQ(c.u.mr[2 * i], 0x100000 + i * 0x2000);
      EXPECT_EQ(c.u.mr[2 * i + 1], 0x100fff + i * 0x2000);
    }
  // Register 61 holds the 31st range's end, 0x13cfff. The new start 0x13d000 lies in a gap, and
  // the listing goes on with the region at 0x13e000. The value is read before the reply overwrites
  // the registers.
  t = c.send(rm, 0, { Region_map::Op_list_regions, c.u.mr[61] + 1 });
  ASSERT_EQ(t.label(), 9);
  EXPECT_EQ(c.u.mr[0], 0x100000u + 31 * 0x2000);
  EXPECT_EQ(regions(rm).size(), 40u);
}

TEST_F(Region_map_test, ProtocolErrors)
{
  Region_map rm(&alloc, Bounds, nullptr, 0);
  Client c;
  struct Case
  {
    std::vector<uint32_t> words;
    int label;
  } const cases[] = {
    { {}, -1001 },
    { { 0, 0x1000, 0x1000, 4, 0, 0 }, -1001 },  // attach without the alignment
    { { 0, 0x1000, 0x1000, 4, 0, 0, 0 }, -2 },  // ... and without a dataspace
    { { 1, 0x1000, 0x1000 }, -1001 },
    { { 1, 0x1000, 0x1000, 0 }, -2 },
    { { 2, 0 }, -1001 },
    { { 2, 0, 0 }, -1 },
    { { 4 }, -1001 },
    { { 7 }, -38 },
  };
  for (auto const &k : cases)
    EXPECT_EQ(c.send(rm, 1, k.words).label(), k.label) << k.words.size();
  EXPECT_EQ(c.send(rm, 1, { 0 }, {}, 0x4000).label(), -39);

  // Attach through the protocol, with the item that names the dataspace.
  qk_msgtag_t t = c.send(rm, 1, { 0, 0, 0x1000, 6 | Region_map::F_search, 0, 0, 0, 0x9000 },
                         Client::obj_item(&ds, 1));
  ASSERT_EQ(t.label(), 0);
  EXPECT_EQ(t.words(), 1u);
  // Kept in a local because the following replies reuse the registers.
  uint32_t const at = c.u.mr[0];
  EXPECT_EQ(rm.find(at)->h.client_cap, 0x9000u);
  // The client capability is optional, so seven words are enough. The item lacks the write right
  // that flags 6 need, hence -1.
  t = c.send(rm, 1, { 0, 0, 0x1000, 6 | Region_map::F_search, 0, 0, 0 }, Client::obj_item(&ds, 0));
  EXPECT_EQ(t.label(), -1);
  t = c.send(rm, 1, { 1, at, 0x1000, 0 });
  ASSERT_EQ(t.label(), 0);
  EXPECT_EQ(c.u.mr[0], at);
  // The detach reply gives start and size, not start and end, then the client capability.
  EXPECT_EQ(c.u.mr[1], 0x1000u);
  EXPECT_EQ(c.u.mr[2], 0x9000u);
  EXPECT_EQ(regions(rm).size(), 0u);
}

struct Fault_case
{
  // The low three bits tell the access, 1 read, 3 write, 5 instruction fetch, and are masked off
  // in the warning: 0x20803 is a write at 0x20800.
  uint32_t pfa;
  int label;
  char const *warning;  // null: none
};

TEST_F(Region_map_test, PageFaults)
{
  Region_map rm(&alloc, Bounds, nullptr, 0);
  uint32_t s = 0x10000;
  ASSERT_EQ(rm.attach(&s, 0x4000, 6, 0, 0, &ds, 1, 0), 0);   // read-write
  s = 0x20000;
  ASSERT_EQ(rm.attach(&s, 0x1000, 4, 0, 0, &ro, 0, 0), 0);   // read-only
  s = 0x30000;
  ASSERT_EQ(rm.attach(&s, 0x1000, 0x800, 0, 0, nullptr, 0, 0), 0);
  {
    // The dataspace dies at the end of this block while its region stays. A fault there must then
    // be answered as unhandled, like one in the region that never had a dataspace.
    Dataspace_static gone(0x10000000, 0x1000, 7, 12);
    s = 0x40000;
    ASSERT_EQ(rm.attach(&s, 0x1000, 4, 0, 0, &gone, 1, 0), 0);
  }

  Fault_case const cases[] = {
    { 0x10001 | 0, 0, nullptr },
    { 0x80001, -12, "KADO[rm]: unhandled read page fault at 0x80000 pc=0x1234\n" },
    { 0x80003, -12, "KADO[rm]: unhandled write page fault at 0x80000 pc=0x1234\n" },
    { 0x80005, -12, "KADO[rm]: unhandled instruction page fault at 0x80000 pc=0x1234\n" },
    { 0x30001, -12, "KADO[rm]: unhandled read page fault at 0x30000 pc=0x1234\n" },
    { 0x40001, -12, "KADO[rm]: unhandled read page fault at 0x40000 pc=0x1234\n" },
    { 0x20803, -13, "KADO[rm]: write page fault in readonly region at 0x20800 pc=0x1234\n" },
    { 0x10005, -13, "KADO[rm]: instruction page fault in non-exec region at 0x10000 pc=0x1234\n" },
  };
  for (auto const &k : cases)
    {
      Client c;
      testing::internal::CaptureStdout();
      qk_msgtag_t t = c.send(rm, 0, { k.pfa, 0x1234 }, {}, -2);
      std::string out = testing::internal::GetCapturedStdout();
      EXPECT_EQ(t.label(), k.label) << std::hex << k.pfa;
      EXPECT_EQ(out, k.warning ? k.warning : "") << std::hex << k.pfa;
    }

  // A read fault in a writable region maps read-only, a write fault
  // writable; the item lands at the fault's page.
  Client c;
  qk_msgtag_t t = c.send(rm, 0, { 0x12340 | 1, 0 }, {}, -2);
  ASSERT_EQ(t.label(), 0);
  ASSERT_EQ(t.items(), 1u);
  Qk_fpage fp(c.u.mr[1]);
  EXPECT_EQ(fp.rights(), 4u);
  // The low ten bits of the item's first word are not part of the address, so address and low bits
  // are checked apart.
  EXPECT_EQ(c.u.mr[0] & ~0x3ffu, 0x12000u);
  EXPECT_EQ(c.u.mr[0] & 0x3ff, 8u);
  EXPECT_EQ(fp.mem_address() + (0x12000 & ((1u << fp.order()) - 1)), ds.start() + 0x2000);
  t = c.send(rm, 0, { 0x12340 | 3, 0 }, {}, -2);
  ASSERT_EQ(t.label(), 0);
  EXPECT_EQ(Qk_fpage(c.u.mr[1]).rights(), 6u);

  testing::internal::CaptureStdout();
  t = c.send(rm, 0, { 0x5000 | (10 << 6) | 0x20, 0x99 }, {}, -8);
  // The port stands from bit 12 up and the size's order from bit 6: 5 and 10 give port 0x5 and
  // 1024 ports. The fault is reported and refused.
  EXPECT_EQ(t.label(), -12);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "KADO[rm]: IO-port-fault: port=0x5 size=1024 pc=0x99\n");
}

} // namespace
