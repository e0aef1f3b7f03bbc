#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "simple_heap.h"

namespace {

class Simple_heap_test : public ::testing::Test
{
protected:
  Simple_heap_test() { memset(pool, 0xa5, sizeof(pool)); }

  [[nodiscard]] size_t block_size(void *p) const
  { return reinterpret_cast<size_t const *>(p)[-1]; }
  [[nodiscard]] unsigned page(void *p) const
  { return unsigned((static_cast<unsigned char *>(p) - pool) / Simple_heap::Page_size); }
  [[nodiscard]] static bool zeroed(void const *p, size_t n)
  {
    auto const *b = static_cast<unsigned char const *>(p);
    for (size_t i = 0; i < n; ++i)
      if (b[i])
        return false;
    return true;
  }

  alignas(4096) static unsigned char pool[Simple_heap::Pool_size];
  Simple_heap heap{ pool };
};

alignas(4096) unsigned char Simple_heap_test::pool[Simple_heap::Pool_size];

TEST_F(Simple_heap_test, SizeClassesAndRuns)
{
  struct Case { size_t n; size_t size; };
  Case const cases[] = {
    { 1, 16 }, { 8, 16 }, { 9, 32 }, { 120, 128 }, { 121, 256 },
    { 2040, 2048 }, { 2041, 4096 }, { 4088, 4096 }, { 4089, 8192 },
  };
  for (Case const &c : cases)
    {
      void *const p = heap.malloc(c.n);
      ASSERT_NE(p, nullptr) << c.n;
      EXPECT_EQ(block_size(p), c.size) << c.n;
      EXPECT_TRUE(zeroed(p, c.n)) << c.n;
    }
}

TEST_F(Simple_heap_test, ClassBlocksComeFromOnePageInOrderAndAreReused)
{
  void *const a = heap.malloc(100);
  void *const b = heap.malloc(100);
  EXPECT_EQ(static_cast<unsigned char *>(b) - static_cast<unsigned char *>(a), 128);
  EXPECT_EQ(page(a), 0u);
  EXPECT_EQ(heap.free_pages(), 0xfffeu);
  memset(a, 0x11, 100);
  heap.free(a);
  void *const c = heap.malloc(50);  // another class: a page of its own
  EXPECT_EQ(page(c), 1u);
  void *const d = heap.malloc(120);
  EXPECT_EQ(d, a);
  EXPECT_TRUE(zeroed(d, 120));
  // A whole page of one class, then the next page.
  std::vector<void *> blocks;
  for (int i = 0; i < 4096 / 2048 + 1; ++i)
    blocks.push_back(heap.malloc(2000));
  EXPECT_EQ(page(blocks[0]), page(blocks[1]));
  EXPECT_NE(page(blocks[1]), page(blocks[2]));
}

TEST_F(Simple_heap_test, PoolLimits)
{
  // Sixteen pages fill the pool; a seventeenth is refused.
  void *const all = heap.malloc(16 * 4096 - 8);
  ASSERT_NE(all, nullptr);
  EXPECT_EQ(heap.free_pages(), 0u);
  EXPECT_EQ(heap.malloc(1), nullptr);
  heap.free(all);
  EXPECT_EQ(heap.free_pages(), 0xffffu);

  std::vector<void *> pages;
  for (int i = 0; i < 16; ++i)
    pages.push_back(heap.malloc(4000));
  EXPECT_EQ(pages.back(), static_cast<void *>(pool + 15 * 4096 + 8));
  EXPECT_EQ(heap.malloc(4000), nullptr);
  EXPECT_EQ(heap.malloc(16), nullptr);
}

TEST_F(Simple_heap_test, OversizedAndOverflowingRequestsAreRefused)
{
  size_t const max = ~size_t(0);
  EXPECT_EQ(heap.malloc(0), nullptr);
  // 32 pages would make a run mask of the word's full width.
  for (size_t n : { size_t(16 * 4096 - 7), size_t(17 * 4096), size_t(32 * 4096 - 8), size_t(32 * 4096),
                    size_t(33 * 4096), max / 2, max - 8, max - 7, max })
    EXPECT_EQ(heap.malloc(n), nullptr) << n;
  // The product wraps to a small size without the check.
  EXPECT_EQ(heap.calloc(0x10000001, 16), nullptr);
  EXPECT_EQ(heap.calloc(2, max / 2 + 1), nullptr);
  EXPECT_EQ(heap.free_pages(), 0xffffu);
  void *const p = heap.calloc(4, 6);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(block_size(p), 32u);
  EXPECT_EQ(heap.calloc(0, 8), nullptr);
  EXPECT_EQ(heap.realloc(p, 20 * 4096), nullptr);
  EXPECT_EQ(heap.realloc(p, max - 7), nullptr);
}

TEST_F(Simple_heap_test, ReallocKeepsMovesAndShrinks)
{
  char *const s = static_cast<char *>(heap.malloc(20));
  strcpy(s, "disassembler");
  EXPECT_EQ(heap.realloc(s, 24), s);  // same class
  char *const t = static_cast<char *>(heap.realloc(s, 300));
  ASSERT_NE(t, nullptr);
  EXPECT_STREQ(t, "disassembler");
  EXPECT_EQ(block_size(t), 512u);

  // A run grows in place while the following pages are free.
  char *const run = static_cast<char *>(heap.malloc(5000));
  unsigned const first = page(run);
  run[4999] = 'x';
  EXPECT_EQ(heap.realloc(run, 3 * 4096), run);
  EXPECT_EQ(block_size(run), 4u * 4096);
  // Blocked behind: it moves and its old pages become free.
  void *const blocker = heap.malloc(4090);
  EXPECT_EQ(page(blocker), first + 4);
  char *const moved = static_cast<char *>(heap.realloc(run, 5 * 4096));
  ASSERT_NE(moved, nullptr);
  EXPECT_NE(moved, run);
  EXPECT_EQ(moved[4999], 'x');
  EXPECT_EQ(heap.free_pages() & (0xfu << first), 0xfu << first);
  // Shrinking frees the pages beyond the new size.
  EXPECT_EQ(heap.realloc(moved, 100), moved);
  EXPECT_EQ(block_size(moved), 4096u);
  EXPECT_EQ(heap.free_pages() >> (page(moved) + 1) & 0xf, 0xfu);

  EXPECT_EQ(heap.realloc(moved, 0), nullptr);
  EXPECT_NE(heap.free_pages() & (1u << page(moved)), 0u);
  // A run none of whose pages are allocated any more is not touched.
  EXPECT_EQ(heap.realloc(moved, 2 * 4096), nullptr);
  void *const fresh = heap.realloc(nullptr, 10);
  EXPECT_EQ(block_size(fresh), 32u);
}

TEST_F(Simple_heap_test, FreeOfNullOrUnsizedBlockDoesNothing)
{
  heap.free(nullptr);
  std::uint32_t fake[4] = { 0, 0, 0, 0 };
  heap.free(&fake[2]);
  EXPECT_EQ(heap.free_pages(), 0xffffu);
  EXPECT_EQ(fake[2], 0u);
}

}
