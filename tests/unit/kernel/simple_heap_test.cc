#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "simple_heap.h"

namespace {

class Simple_heap_test : public ::testing::Test
{
protected:
  void SetUp() override { heap.init(pool); }

  // The size the block's header records.
  static size_t block_size(void *p)
  {
    size_t s;
    memcpy(&s, static_cast<char *>(p) - Simple_heap::Header + sizeof(void *), sizeof(s));
    return s;
  }

  alignas(4096) unsigned char pool[Simple_heap::Pool_size];
  Simple_heap heap;
};

TEST_F(Simple_heap_test, SizeClassesAndPages)
{
  struct Case { size_t n, block; };
  for (Case c : { Case{ 1, 16 }, Case{ 8, 16 }, Case{ 9, 32 }, Case{ 2040, 2048 },
                  Case{ 2041, 4096 }, Case{ 4089, 8192 } })
    {
      void *const p = heap.malloc(c.n);
      ASSERT_NE(nullptr, p) << c.n;
      EXPECT_EQ(c.block, block_size(p)) << c.n;
      auto const *const b = static_cast<unsigned char *>(p);
      for (size_t i = 0; i < c.n; ++i)
        ASSERT_EQ(0, b[i]);
      memset(p, 0xab, c.n);
    }
  EXPECT_EQ(nullptr, heap.malloc(0));
}

TEST_F(Simple_heap_test, PoolLimitsAndOverflow)
{
  // A run of all 16 pages fills the pool; nothing else fits then.
  void *const all = heap.malloc(Simple_heap::Pool_size - Simple_heap::Header);
  ASSERT_NE(nullptr, all);
  EXPECT_EQ(0u, heap.free_pages());
  EXPECT_EQ(nullptr, heap.malloc(16));
  heap.free(all);
  EXPECT_EQ(0xffffu, heap.free_pages());

  // More than 16 pages, sizes that wrap when the header is added, and a
  // product that wraps: refused.
  EXPECT_EQ(nullptr, heap.malloc(Simple_heap::Pool_size));
  EXPECT_EQ(nullptr, heap.malloc(SIZE_MAX - 4));
  EXPECT_EQ(nullptr, heap.calloc(SIZE_MAX / 2 + 2, 2));
  EXPECT_EQ(nullptr, heap.calloc(0x10001, 0x10000));
  EXPECT_EQ(0xffffu, heap.free_pages());

  std::vector<void *> pages;
  for (unsigned i = 0; i < 16; ++i)
    pages.push_back(heap.malloc(4000));
  EXPECT_EQ(nullptr, heap.malloc(4000));  // the 17th page
  for (void *p : pages)
    EXPECT_NE(nullptr, p);

  void *const z = heap.calloc(0, 8);
  EXPECT_EQ(nullptr, z);
}

TEST_F(Simple_heap_test, FreedBlocksComeBackZeroed)
{
  void *const a = heap.malloc(100);
  memset(a, 0x5a, 100);
  heap.free(a);
  void *const b = heap.malloc(120);  // the same class: the same block
  EXPECT_EQ(a, b);
  EXPECT_EQ(0, static_cast<unsigned char *>(b)[50]);
  heap.free(nullptr);
}

TEST_F(Simple_heap_test, Realloc)
{
  char *p = static_cast<char *>(heap.malloc(20));
  strcpy(p, "kept across moves");
  EXPECT_EQ(p, heap.realloc(p, 24));  // the same class
  p = static_cast<char *>(heap.realloc(p, 3000));
  ASSERT_NE(nullptr, p);
  EXPECT_STREQ("kept across moves", p);
  EXPECT_EQ(4096u, block_size(p));

  // A page run grows in place when the next pages are free, else moves.
  char *const q = static_cast<char *>(heap.realloc(p, 9000));
  EXPECT_EQ(p, q);
  EXPECT_EQ(12288u, block_size(q));
  void *const blocker = heap.malloc(5000);
  char *const r = static_cast<char *>(heap.realloc(q, 20000));
  ASSERT_NE(nullptr, r);
  EXPECT_NE(q, r);
  EXPECT_STREQ("kept across moves", r);
  // Shrinking gives the pages beyond back.
  Mword const before = heap.free_pages();
  EXPECT_EQ(r, heap.realloc(r, 4000));
  EXPECT_EQ(4u, unsigned(__builtin_popcount(heap.free_pages() & ~before)));
  EXPECT_EQ(nullptr, heap.realloc(blocker, 0));
  EXPECT_EQ(nullptr, heap.realloc(r, Simple_heap::Pool_size));
  EXPECT_STREQ("kept across moves", r);
}

} // namespace
