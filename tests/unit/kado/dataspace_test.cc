// Contiguous dataspaces: mapping orders and rights, the protocol's checks,
// copies and clears, anonymous memory and its quota.

#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "dataspace_cont.h"
#include "exceptions.h"
#include "fake_sys.h"
#include "kado_test.h"
#include "page_alloc.h"
#include "malloc.h"
#include "quota.h"

using namespace Kado;

namespace {

class Dataspace_test : public Kado_test {};

// A static dataspace over host memory at a chosen alignment.
struct Buffer
{
  explicit Buffer(size_t bytes, size_t align = 4096)
  : mem(static_cast<char *>(aligned_alloc(align, bytes))), bytes(bytes)
  { memset(mem, 0x5a, bytes); }
  ~Buffer() { free(mem); }
  uintptr_t addr() const { return reinterpret_cast<uintptr_t>(mem); }
  char *mem;
  size_t bytes;
};

TEST_F(Dataspace_test, MapOrderFollowsAlignmentHotSpotAndWindow)
{
  // map_fpage only looks at addresses: no memory behind the block.
  Dataspace_static ds(0x01c00000, 4 << 20, 7, 21);
  struct Case
  {
    uint64_t offset;
    uint32_t hot, min, max;
    unsigned order;
    uint32_t offs;
  } const cases[] = {
    { 0, 0x40000000, 0, 0xffffffff, 22, 0 },                   // whole block
    { 0x3000, 0x40003000, 0, 0xffffffff, 22, 0x3000 },
    { 0x3000, 0x40002000, 0, 0xffffffff, 12, 0 },              // offsets differ in 8 KiB
    { 0x3000, 0x40003000, 0x40000000, 0x401fffff, 21, 0x3000 },// window of 2 MiB
    { 0x3000, 0x40003000, 0x40002000, 0x40003fff, 13, 0x1000 },// window of 8 KiB
    { 0x3000, 0x40003000, 0x40003000, 0x40003fff, 12, 0 },     // window of one page
    { 0x201000, 0x00001000, 0, 0xffffffff, 21, 0x1000 },      // block bounds beat the hot spot
  };
  for (auto const &c : cases)
    {
      Dataspace::Fpage_at f;
      ASSERT_EQ(ds.map_fpage(c.offset, 7, c.hot, c.min, c.max, &f), 0);
      EXPECT_EQ(f.fp.order(), c.order) << std::hex << c.offset << " " << c.hot;
      EXPECT_EQ(f.offs, c.offs) << std::hex << c.offset << " " << c.hot;
      EXPECT_EQ(f.fp.mem_address() + f.offs, ds.start() + c.offset);
      EXPECT_EQ(f.fp.type(), Qk_fpage::Memory);
    }
}

TEST_F(Dataspace_test, LargestOrderIsOneGigabyte)
{
  Dataspace_static ds(0x80000000, 0x80000000, 7, 12);
  Dataspace::Fpage_at f;
  ASSERT_EQ(ds.map_fpage(0, 7, 0, 0, 0xffffffff, &f), 0);
  EXPECT_EQ(f.fp.order(), 30u);
}

TEST_F(Dataspace_test, MapEndsAtTheMappableSize)
{
  Buffer b(0x3000);
  Dataspace_static ds(b.addr(), 0x1801, 7, 12);  // last page partly used
  Map_item item;
  EXPECT_EQ(ds.map_address(0x1fff, 0, 7, &item), 0);
  EXPECT_EQ(item.fp.mem_address(), b.addr() + 0x1000);
  EXPECT_EQ(ds.map_address(0x2000, 0, 7, &item), -34);
  EXPECT_EQ(cout_text, "KADO: ds access out of bounds: offset=2000 size=1801\n");
  EXPECT_EQ(ds.map_address(uint64_t(1) << 32, 0, 7, &item), -34);
}

TEST_F(Dataspace_test, MapRightsAndItem)
{
  Buffer b(0x1000);
  struct Case
  {
    uint32_t ds_flags;
    unsigned rights;      // label rights
    unsigned map_flags;
    int result;
    unsigned fp_rights;
  } const cases[] = {
    { 7, 1, 6, 0, 6 },
    { 7, 0, 4, 0, 4 },
    { 7, 0, 6, -1, 0 },     // write without the W right
    { 5, 1, 6, -1, 0 },     // write on a read-only dataspace
    { 7, 1, 1, 0, 1 },
    { 6, 1, 5, -1, 0 },     // execute on a dataspace without it
    { 5, 0, 5, 0, 5 },
  };
  for (auto const &c : cases)
    {
      Dataspace_static ds(b.addr(), 0x1000, c.ds_flags, 12);
      Map_item item{};
      EXPECT_EQ(ds.map(c.rights, 0, 0x10000, c.map_flags, &item), c.result)
        << c.ds_flags << " " << c.rights << " " << c.map_flags;
      if (c.result == 0)
        {
          EXPECT_EQ(item.fp.rights(), c.fp_rights) << c.ds_flags << " " << c.map_flags;
        }
    }

  // The item carries the hot spot and the stronger cache mode.
  Dataspace_static ds(b.addr(), 0x1000, 7 | 0x20, 12);
  Map_item item;
  ASSERT_EQ(ds.map(1, 0, 0x12345, 0x14, &item), 0);
  EXPECT_EQ(item.base, 0x12000u | 0x10 | 8);
  ASSERT_EQ(ds.map(1, 0, 0x12345, 0x34, &item), 0);
  EXPECT_EQ(item.base, 0x12000u | 0x00 | 8);
}

TEST_F(Dataspace_test, ProtocolErrorsChangeNothing)
{
  Buffer b(0x2000);
  Dataspace_static ds(b.addr(), 0x2000, 7, 12);
  Dataspace_static ro(b.addr(), 0x2000, 5, 12);
  Client r;
  struct Case
  {
    Dataspace *ds;
    unsigned rights;
    std::vector<uint32_t> words;
    int label;
  } const cases[] = {
    { &ds, 1, {}, -1001 },
    { &ds, 1, { 0, 0, 0, 0, 0, 0 }, -1001 },       // map needs 7 words
    { &ds, 1, { 1, 0, 0, 0, 0x10 }, -1001 },       // clear needs 6
    { &ds, 0, { 1, 0, 0, 0, 0x10, 0 }, -13 },      // clear without W
    { &ro, 1, { 1, 0, 0, 0, 0x10, 0 }, -13 },      // clear of a read-only one
    { &ds, 1, { 1, 0, 0x2000, 0, 0x10, 0 }, -34 },
    { &ds, 1, { 3, 0, 0, 0, 0, 0, 4, 0 }, -1001 }, // copy_in without its item
    { &ds, 1, { 9 }, -38 },
  };
  for (auto const &c : cases)
    EXPECT_EQ(r.send(*c.ds, c.rights, c.words).label(), c.label) << c.words.size();
  EXPECT_EQ(r.send(ds, 1, { 2 }, {}, 0x4001).label(), -39);
  for (size_t i = 0; i < b.bytes; ++i)
    ASSERT_EQ(b.mem[i], 0x5a);
}

TEST_F(Dataspace_test, InfoHidesTheWriteFlagWithoutW)
{
  Buffer b(0x1000);
  Dataspace_static ds(b.addr(), 0x1234, 7, 12);
  Client r;
  for (unsigned rights : { 0u, 1u })
    {
      qk_msgtag_t t = r.send(ds, rights, { 2 });
      EXPECT_EQ(t.label(), 0);
      EXPECT_EQ(t.words(), 4u);
      EXPECT_EQ(r.u.mr[0], 0x1234u);
      EXPECT_EQ(r.u.mr[1], 0u);
      EXPECT_EQ(r.u.mr[2], rights ? 7u : 5u);
    }
}

TEST_F(Dataspace_test, MapThroughTheProtocolGivesOneItem)
{
  Buffer b(0x2000);
  Dataspace_static ds(b.addr(), 0x2000, 7, 12);
  Client r;
  qk_msgtag_t t = r.send(ds, 1, { 0, 0, 0x1000, 0, 0x20001000, 0, 6 });
  EXPECT_EQ(t.label(), 0);
  EXPECT_EQ(t.items(), 1u);
  EXPECT_EQ(r.u.mr[0], 0x20001000u | 8);
  Qk_fpage fp(r.u.mr[1]);
  EXPECT_LE(fp.mem_address(), b.addr() + 0x1000);
  EXPECT_GT(fp.mem_address() + (1u << fp.order()), b.addr() + 0x1000);
  EXPECT_EQ(fp.rights(), 6u);
}

TEST_F(Dataspace_test, CopyIn)
{
  Buffer sb(0x2000), db(0x2000);
  for (size_t i = 0; i < sb.bytes; ++i)
    sb.mem[i] = char(i * 7);
  Dataspace_static src(sb.addr(), 0x2000, 5, 12);
  Dataspace_static dst(db.addr(), 0x1388, 7, 12);  // 5000 bytes
  Dataspace_static ro(db.addr(), 0x1388, 5, 12);
  auto item = [](Dataspace *d, unsigned rights = 0) {
    return std::vector<uint32_t>{ 0x3c, uint32_t(reinterpret_cast<uintptr_t>(d)) | rights };
  };
  Client r;
  EXPECT_EQ(r.send(ro, 1, { 3, 0, 0, 0, 0, 0, 16, 0 }, item(&src)).label(), -13);
  EXPECT_EQ(r.send(dst, 0, { 3, 0, 0, 0, 0, 0, 16, 0 }, item(&src)).label(), -13);
  EXPECT_EQ(r.send(dst, 1, { 3, 0, 0, 0, 0, 0, 16, 0 }, { 0x38, 0x100000 }).label(), -22);
  EXPECT_EQ(r.send(dst, 1, { 3, 0, 0, 0, 0, 0, 0, 0 }, item(&src)).label(), 0);
  EXPECT_EQ(fake_sys.cache_ops.size(), 0u);

  // Past the destination's end: an error, and not one byte is written (the
  // last page holds 5000 bytes of the dataspace and then other memory).
  EXPECT_EQ(r.send(dst, 1, { 3, 0, 0, 0, 0, 0, 5001, 0 }, item(&src)).label(), -34);
  EXPECT_EQ(r.send(dst, 1, { 3, 0, 0, 0x1000, 0, 0, 0x389, 0 }, item(&src)).label(), -34);
  EXPECT_EQ(r.send(dst, 1, { 3, 0, 0, 0, 0, 1, 16, 0 }, item(&src)).label(), -34);
  for (size_t i = 0; i < db.bytes; ++i)
    ASSERT_EQ(db.mem[i], 0x5a) << i;

  EXPECT_EQ(r.send(dst, 1, { 3, 0, 100, 0, 0x10, 0, 4900, 0 }, item(&src)).label(), 0);
  for (size_t i = 0; i < 4900; ++i)
    ASSERT_EQ(db.mem[100 + i], sb.mem[0x10 + i]) << i;
  EXPECT_EQ(db.mem[99], 0x5a);
  EXPECT_EQ(db.mem[5000], 0x5a);
  ASSERT_EQ(fake_sys.cache_ops.size(), 2u);
  EXPECT_EQ(fake_sys.cache_ops[0].op, Kcall::Cache_coherent);
  EXPECT_EQ(fake_sys.cache_ops[1].op, Kcall::Cache_clean);
}

TEST_F(Dataspace_test, SpanEndsAtTheSize)
{
  Buffer b(0x2000);
  Dataspace_static ds(b.addr(), 5000, 7, 12);
  Dataspace::Span s;
  ASSERT_EQ(ds.span_at(4999, Dataspace::Access_read, &s), 0);
  EXPECT_EQ(s.addr, b.addr() + 4999);
  EXPECT_EQ(s.left, 1u);
  EXPECT_EQ(ds.span_at(5000, Dataspace::Access_read, &s), -34);
  uint32_t n = 100;
  uint64_t phys;
  ASSERT_EQ(ds.dma_map(4950, &n, &phys), 0);
  EXPECT_EQ(n, 50u);
  EXPECT_EQ(ds.dma_map(5000, &n, &phys), -34);
}

TEST_F(Dataspace_test, ClearInPieces)
{
  Buffer b(0x4000, 0x4000);
  Dataspace_static ds(b.addr(), 0x3800, 7, 12);
  EXPECT_EQ(ds.clear(0x800, 0x10000), 0);  // clamped to the mappable size
  for (size_t i = 0; i < 0x800; ++i)
    ASSERT_EQ(b.mem[i], 0x5a);
  for (size_t i = 0x800; i < 0x4000; ++i)
    ASSERT_EQ(b.mem[i], 0) << i;
  // [0x800, 0x1000), [0x1000, 0x2000), [0x2000, 0x4000): each its own piece.
  ASSERT_EQ(fake_sys.cache_ops.size(), 3u);
  EXPECT_EQ(fake_sys.cache_ops[2].start, b.addr() + 0x2000);
  EXPECT_EQ(fake_sys.cache_ops[2].end, b.addr() + 0x4000);
  EXPECT_EQ(ds.clear(0x4000, 1), -34);
}

TEST_F(Dataspace_test, AnonymousMemoryAndQuota)
{
  hold_all_but(0x40000);
  Quota q(0x30000);
  {
    Dataspace_anon ds(0x1001, 7, 12, q);
    EXPECT_EQ(q.used(), 0x2000u);
    EXPECT_EQ(ds.size(), 0x1001u);
    EXPECT_EQ(reinterpret_cast<char *>(ds.start())[0x1fff], 0);
    EXPECT_THROW(Dataspace_anon(0x2f000, 7, 12, q), Qk::Out_of_memory);
    EXPECT_EQ(q.used(), 0x2000u);
  }
  EXPECT_EQ(q.used(), 0u);
  // The destructor revoked the clients' mappings of all of it.
  uint32_t unmapped = 0;
  for (auto const &u : fake_sys.unmaps)
    unmapped += 1u << Qk_fpage(u.fp).order();
  EXPECT_EQ(unmapped, 0x2000u);

  // Everything but 4 KiB of what the quota allows.
  {
    Dataspace_anon ds(-4096, 7, 12, q);
    EXPECT_EQ(ds.size(), 0x2f000u);
    EXPECT_EQ(q.used(), 0x2f000u);
  }
  // ... or of what the page allocator has.
  release_held();
  hold_all_but(0x10000);
  {
    Dataspace_anon ds(-4096, 7, 12, q);
    EXPECT_EQ(ds.size(), 0xf000u);
  }
  EXPECT_THROW(Dataspace_anon(-0x10000, 7, 12, q), Qk::Out_of_memory);
  EXPECT_EQ(q.used(), 0u);
}

} // namespace
