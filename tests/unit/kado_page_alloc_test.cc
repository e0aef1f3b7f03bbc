// The root task's page allocator over blocks of a host buffer.
#include <gtest/gtest.h>

#include <stdint.h>

#include <vector>

#include "page_alloc.h"

namespace {

// An arena aligned beyond every alignment the tests ask for; offsets in
// the tests are relative to its base.
struct Arena
{
  alignas(65536) static inline char mem[64 * 1024];
  uintptr_t base = reinterpret_cast<uintptr_t>(mem);

  void *at(uintptr_t off) const { return reinterpret_cast<void *>(base + off); }
  uintptr_t off(void *p) const { return reinterpret_cast<uintptr_t>(p) - base; }
};

// The free blocks as (offset, size), read back from the dump.
std::vector<std::pair<uintptr_t, size_t>> blocks(Page_alloc const &pa, Arena const &a)
{
  testing::internal::CaptureStdout();
  pa.dump();
  std::string out = testing::internal::GetCapturedStdout();
  std::vector<std::pair<uintptr_t, size_t>> r;
  char const *p = out.c_str();
  unsigned long s, e;
  int n;
  while (sscanf(p, " %lx - %lx %*[^\n]\n%n", &s, &e, &n) == 2)
    {
      r.emplace_back(s - a.base, e - s);
      p += n;
    }
  return r;
}

using Blocks = std::vector<std::pair<uintptr_t, size_t>>;

}

TEST(Page_alloc, AlignedAllocationKeepsTheGapAndTheRest)
{
  Arena a;
  Page_alloc pa;
  pa.free(a.at(0x1008), 0x3000);
  void *p = pa.alloc(1, 4096);
  EXPECT_EQ(a.off(p), 0x2000u);
  EXPECT_EQ(blocks(pa, a), (Blocks{ { 0x1008, 0xff8 }, { 0x2008, 0x2000 } }));
  EXPECT_EQ(pa.avail(), 0x2ff8u);
}

TEST(Page_alloc, FirstFitAndRefusals)
{
  Arena a;
  Page_alloc pa;
  pa.free(a.at(0x1000), 0x1000);
  pa.free(a.at(0x4000), 0x4000);
  EXPECT_EQ(a.off(pa.alloc(0x2000, 8)), 0x4000u);
  EXPECT_EQ(a.off(pa.alloc(0x1000, 0x1000)), 0x1000u);
  EXPECT_EQ(pa.alloc(0x4000, 8), nullptr);
  EXPECT_EQ(pa.alloc(0, 8), nullptr);
  EXPECT_EQ(a.off(pa.alloc(0x2000, 0x2000)), 0x6000u);
  EXPECT_EQ(pa.avail(), 0u);
  EXPECT_EQ(pa.alloc(8, 8), nullptr);
}

TEST(Page_alloc, TouchingBlocksMergeInEitherOrder)
{
  struct Case { uintptr_t first, second; };
  for (Case c : { Case{ 0x1000, 0x2000 }, Case{ 0x2000, 0x1000 } })
    {
      Arena a;
      Page_alloc pa;
      pa.free(a.at(c.first), 0x1000);
      pa.free(a.at(c.second), 0x1000);
      EXPECT_EQ(blocks(pa, a), (Blocks{ { 0x1000, 0x2000 } })) << c.first;
    }
  // A block that closes the gap between two joins all three.
  Arena a;
  Page_alloc pa;
  pa.free(a.at(0x1000), 0x1000);
  pa.free(a.at(0x3000), 0x1000);
  pa.free(a.at(0x2000), 0x1000);
  EXPECT_EQ(blocks(pa, a), (Blocks{ { 0x1000, 0x3000 } }));
}

TEST(Page_alloc, FreeRoundsSizesAndStarts)
{
  Arena a;
  Page_alloc pa;
  pa.free(a.at(0x1000), 13);
  EXPECT_EQ(pa.avail(), 16u);
  pa.free(a.at(0x2003), 0x20, true);
  EXPECT_EQ(blocks(pa, a), (Blocks{ { 0x1000, 16 }, { 0x2008, 0x18 } }));
}

TEST(Page_alloc, AllocMaxTakesTheLargestFitWhenTheWishIsTooBig)
{
  Arena a;
  Page_alloc pa;
  pa.free(a.at(0x1000), 0x2000);
  pa.free(a.at(0x4000), 0x5000);

  size_t size = 0x3000;
  EXPECT_EQ(a.off(pa.alloc_max(0x1000, &size, 0x1000, 0x1000)), 0x4000u);
  EXPECT_EQ(size, 0x3000u);

  size = 0x8000;
  EXPECT_EQ(a.off(pa.alloc_max(0x1000, &size, 0x1000, 0x1000)), 0x1000u);
  EXPECT_EQ(size, 0x2000u);

  size = 0x8000;
  EXPECT_EQ(pa.alloc_max(0x3000, &size, 0x1000, 0x1000), nullptr);
  size = 0x800;
  EXPECT_EQ(pa.alloc_max(0x1000, &size, 0x1000, 0x1000), nullptr);
  EXPECT_EQ(pa.avail(), 0x2000u);
}

TEST(Page_alloc, DumpNamesTheLargestUnit)
{
  Arena a;
  Page_alloc pa;
  pa.free(a.at(0x1000), 0x10);
  pa.free(a.at(0x2000), 0x2000);
  testing::internal::CaptureStdout();
  pa.dump();
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("(16 Byte)\n"), std::string::npos) << out;
  EXPECT_NE(out.find("(8 kB)\n"), std::string::npos) << out;
}
