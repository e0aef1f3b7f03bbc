// The root task's page allocator over blocks of a host buffer.
#include <gtest/gtest.h>

#include <stdint.h>

#include <string>
#include <vector>

#include "page_alloc.h"

namespace {

using Blocks = std::vector<std::pair<uintptr_t, size_t>>;

// An allocator over an arena aligned beyond every alignment the tests ask
// for; offsets in the tests are relative to its base.
class Page_alloc_test : public testing::Test
{
protected:
  // Being static, the arena is shared by every test in the class, while gtest builds a new pa for
  // each test, so only stale bytes carry over.
  alignas(65536) static inline char mem[64 * 1024];
  uintptr_t const base = reinterpret_cast<uintptr_t>(mem);

  void *at(uintptr_t off) const { return reinterpret_cast<void *>(base + off); }
  // A null pointer gives 0 - base, a nonzero multiple of 64 KiB, so a failed allocation cannot
  // pass for an expected offset.
  uintptr_t off(void *p) const { return reinterpret_cast<uintptr_t>(p) - base; }

  static std::string dump(Page_alloc const &p)
  {
    testing::internal::CaptureStdout();
    p.dump();
    return testing::internal::GetCapturedStdout();
  }

  // The free blocks as (offset, size), read back from the dump.
  Blocks blocks(Page_alloc const &p) const
  {
    std::string const out = dump(p);
    Blocks r;
    char const *s = out.c_str();
    unsigned long b, e;
    int n;
    // %n is not counted in sscanf's result, so 2 means both addresses were read; n then moves s to
    // the next line. The skipped part must hold at least one character, or n stays unset.
    while (sscanf(s, " %lx - %lx %*[^\n]\n%n", &b, &e, &n) == 2)
      {
        r.emplace_back(b - base, e - b);
        s += n;
      }
    return r;
  }
  Blocks blocks() const { return blocks(pa); }

  Page_alloc pa;
};

}

TEST_F(Page_alloc_test, AlignedAllocationKeepsTheGapAndTheRest)
{
  pa.free(at(0x1008), 0x3000);
  // The free block spans 0x1008 to 0x4008. One byte takes 8, from 0x2000 to 0x2008, so 0xff8 bytes
  // stay free below and 0x2000 above.
  void *p = pa.alloc(1, 4096);
  EXPECT_EQ(off(p), 0x2000u);
  EXPECT_EQ(blocks(), (Blocks{ { 0x1008, 0xff8 }, { 0x2008, 0x2000 } }));
  EXPECT_EQ(pa.avail(), 0x2ff8u);
}

TEST_F(Page_alloc_test, FirstFitAndRefusals)
{
  pa.free(at(0x1000), 0x1000);
  pa.free(at(0x4000), 0x4000);
  // The block at 0x1000 is too small, so the second one is split and 0x6000 to 0x8000 stays free
  // for the last request.
  EXPECT_EQ(off(pa.alloc(0x2000, 8)), 0x4000u);
  EXPECT_EQ(off(pa.alloc(0x1000, 0x1000)), 0x1000u);
  EXPECT_EQ(pa.alloc(0x4000, 8), nullptr);
  EXPECT_EQ(pa.alloc(0, 8), nullptr);
  EXPECT_EQ(off(pa.alloc(0x2000, 0x2000)), 0x6000u);
  EXPECT_EQ(pa.avail(), 0u);
  EXPECT_EQ(pa.alloc(8, 8), nullptr);
}

TEST_F(Page_alloc_test, TouchingBlocksMergeInEitherOrder)
{
  struct Case { uintptr_t first, second; };
  for (Case c : { Case{ 0x1000, 0x2000 }, Case{ 0x2000, 0x1000 } })
    {
      Page_alloc p;
      p.free(at(c.first), 0x1000);
      p.free(at(c.second), 0x1000);
      EXPECT_EQ(blocks(p), (Blocks{ { 0x1000, 0x2000 } })) << c.first;
    }
  // A block that closes the gap between two joins all three.
  pa.free(at(0x1000), 0x1000);
  pa.free(at(0x3000), 0x1000);
  pa.free(at(0x2000), 0x1000);
  EXPECT_EQ(blocks(), (Blocks{ { 0x1000, 0x3000 } }));
}

TEST_F(Page_alloc_test, FreeRoundsSizesAndStarts)
{
  pa.free(at(0x1000), 13);
  EXPECT_EQ(pa.avail(), 16u);
  // With the flag set, the range 0x2003 to 0x2023 shrinks inwards to 0x2008 to 0x2020, leaving
  // 0x18 bytes.
  pa.free(at(0x2003), 0x20, true);
  EXPECT_EQ(blocks(), (Blocks{ { 0x1000, 16 }, { 0x2008, 0x18 } }));
}

TEST_F(Page_alloc_test, AllocMaxTakesTheLargestFitWhenTheWishIsTooBig)
{
  pa.free(at(0x1000), 0x2000);
  pa.free(at(0x4000), 0x5000);

  size_t size = 0x3000;
  // The wish fits only the second block and leaves 0x2000 bytes of it at 0x7000.
  EXPECT_EQ(off(pa.alloc_max(0x1000, &size, 0x1000, 0x1000)), 0x4000u);
  EXPECT_EQ(size, 0x3000u);

  size = 0x8000;
  // Nothing holds 0x8000 bytes. Both remaining blocks have 0x2000, the first of them wins, and
  // size reports what was granted.
  EXPECT_EQ(off(pa.alloc_max(0x1000, &size, 0x1000, 0x1000)), 0x1000u);
  EXPECT_EQ(size, 0x2000u);

  size = 0x8000;
  EXPECT_EQ(pa.alloc_max(0x3000, &size, 0x1000, 0x1000), nullptr);
  // A wish below the minimum of 0x1000 is refused even though 0x2000 bytes are free.
  size = 0x800;
  EXPECT_EQ(pa.alloc_max(0x1000, &size, 0x1000, 0x1000), nullptr);
  EXPECT_EQ(pa.avail(), 0x2000u);
}

TEST_F(Page_alloc_test, DumpNamesTheLargestUnit)
{
  pa.free(at(0x1000), 0x10);
  pa.free(at(0x2000), 0x2000);
  std::string const out = dump(pa);
  EXPECT_NE(out.find("(16 Byte)\n"), std::string::npos) << out;
  EXPECT_NE(out.find("(8 kB)\n"), std::string::npos) << out;
}
