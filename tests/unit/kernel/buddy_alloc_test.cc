/*
 * Checks a buddy allocator on a host buffer: how requests map to orders, how blocks split and
 * coalesce, and how bad requests and bad frees end. The fixture initialises the allocator with the
 * buffer's address but no memory; each test then frees KiB pieces into it, so even the set-up
 * relies on coalescing. Results are read through free_blocks() per order, is_free() per address
 * and avail() for the total. One test runs random traffic against a separate map of live blocks.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <random>

#include "buddy_alloc.h"
#include "kernel_stubs.h"

namespace {

constexpr unsigned long K = 1024;

// A buddy allocator over a host buffer; give() hands it memory as the pool
// set-up does, one KiB at a time.
class Buddy : public ::testing::Test
{
protected:
  static constexpr unsigned long Buffer = 1024 * K;

  void SetUp() override
  {
    // The 128 KiB alignment matches the largest block, so an offset aligned to its block size is
    // an aligned address too. aligned_alloc also wants the size to be a multiple of the alignment;
    // here it is eight times that.
    _mem = static_cast<char *>(std::aligned_alloc(128 * K, Buffer));
    b.init(reinterpret_cast<Address>(_mem));
  }
  void TearDown() override { std::free(_mem); }

  void give(unsigned long offset, unsigned long size)
  {
    for (unsigned long o = 0; o < size; o += K)
      b.free(_mem + offset + o, K);
  }

  [[nodiscard]] unsigned long off(void *p) const { return static_cast<char *>(p) - _mem; }

  Buddy_alloc b;
  char *_mem = nullptr;
};

TEST_F(Buddy, RequestSizeSelectsOrder)
{
  // The order is the smallest k for which 1 KiB << k holds the size: 4097 bytes need 8 KiB, order
  // 3. Anything above 128 KiB yields Num_orders, one past the last valid order, and ~0UL shows
  // that the rounding does not overflow.
  struct Case { unsigned long size; unsigned order; } const cases[] = {
    {8, 0}, {1024, 0}, {1025, 1}, {2048, 1}, {4097, 3}, {64 * K + 1, 7}, {128 * K, 7},
    {128 * K + 1, Buddy_alloc::Num_orders}, {~0UL, Buddy_alloc::Num_orders},
  };
  for (auto const &c : cases)
    EXPECT_EQ(Buddy_alloc::order(c.size), c.order) << c.size;
}

TEST_F(Buddy, OneKibBlocksCoalesceUpTo128Kib)
{
  give(0, 256 * K);
  // The two 128 KiB blocks are neighbours but stay separate, because order 7 is the largest.
  EXPECT_EQ(b.free_blocks(7), 2u);
  for (unsigned k = 0; k < 7; ++k)
    EXPECT_EQ(b.free_blocks(k), 0u) << k;
  EXPECT_EQ(b.avail(), 256 * K);
}

TEST_F(Buddy, SplitLeavesOneBlockPerLowerOrder)
{
  give(0, 128 * K);
  // The request takes the first KiB. Each split leaves its upper half free, at offsets 1, 2, 4 and
  // so on up to 64 KiB, one block for each order from 0 to 6.
  void *p = b.alloc(8);
  ASSERT_EQ(p, _mem);
  for (unsigned k = 0; k < 7; ++k)
    {
      EXPECT_EQ(b.free_blocks(k), 1u) << k;
      EXPECT_TRUE(b.is_free(_mem + (K << k))) << k;
    }
  EXPECT_EQ(b.free_blocks(7), 0u);
  EXPECT_FALSE(b.is_free(_mem));

  // The free passes the request size, which selects the same order as the allocation did. The
  // block then merges with a free buddy at each order up to 7.
  b.free(p, 8);
  EXPECT_EQ(b.free_blocks(7), 1u);
  EXPECT_EQ(b.avail(), 128 * K);
}

TEST_F(Buddy, HalvesOfSplitBlockMergeInEitherOrder)
{
  for (bool lower_first : {true, false})
    {
      // Start again with an empty pool; otherwise give() would free memory that is already free,
      // which is fatal.
      b.init(reinterpret_cast<Address>(_mem));
      give(0, 2 * K);
      ASSERT_EQ(b.free_blocks(1), 1u);
      void *x = b.alloc(K);
      void *y = b.alloc(K);
      ASSERT_NE(x, nullptr);
      ASSERT_NE(y, nullptr);
      EXPECT_EQ(b.alloc(K), nullptr);
      void *lo = x < y ? x : y;
      void *hi = x < y ? y : x;
      b.free(lower_first ? lo : hi, K);
      b.free(lower_first ? hi : lo, K);
      EXPECT_EQ(b.free_blocks(1), 1u) << lower_first;
      EXPECT_EQ(b.free_blocks(0), 0u) << lower_first;
      EXPECT_TRUE(b.is_free(_mem));
      // Only the start of a merged block counts as free, so the upper half's own mark must be
      // gone.
      EXPECT_FALSE(b.is_free(_mem + K));
    }
}

TEST_F(Buddy, BuddyOfOtherOrderDoesNotMerge)
{
  give(0, 4 * K);
  void *whole = b.alloc(4 * K);
  ASSERT_EQ(whole, _mem);
  // The upper 2 KiB come back as two 1 KiB blocks: their order-1 buddy
  // (the lower half) is in use, so they merge only with each other.
  b.free(_mem + 2 * K, K);
  b.free(_mem + 3 * K, K);
  EXPECT_EQ(b.free_blocks(1), 1u);
  EXPECT_EQ(b.free_blocks(0), 0u);
  EXPECT_EQ(b.free_blocks(2), 0u);
}

TEST_F(Buddy, MixedTrafficKeepsBlocksAlignedAndDisjoint)
{
  give(0, Buffer);
  // A fixed seed makes a failing sequence repeatable.
  std::mt19937 rng(7);
  std::map<unsigned long, unsigned long> live;   // offset -> block size
  unsigned long used = 0;
  for (int step = 0; step < 4000; ++step)
    {
      if (live.empty() || rng() % 3)
        {
          // Sizes reach 128 KiB + 7, so a few requests are too large for any order and must give
          // null even with memory left.
          unsigned long size = 8 + rng() % (128 * K);
          void *p = b.alloc(size);
          if (!p)
            continue;
          // Account for the whole block, not the request, since avail() drops by the block size.
          unsigned long bs = K << Buddy_alloc::order(size);
          unsigned long o = off(p);
          ASSERT_EQ(o % bs, 0u) << "size " << size;
          ASSERT_LE(o + bs, Buffer);
          // The live blocks are disjoint and sorted by offset, so checking the nearest neighbour
          // on each side rules out every overlap.
          auto next = live.lower_bound(o);
          if (next != live.end())
            ASSERT_LE(o + bs, next->first);
          if (next != live.begin())
            {
              auto prev = std::prev(next);
              ASSERT_LE(prev->first + prev->second, o);
            }
          live[o] = bs;
          used += bs;
        }
      else
        {
          auto it = live.begin();
          std::advance(it, rng() % live.size());
          b.free(_mem + it->first, it->second);
          used -= it->second;
          live.erase(it);
        }
      ASSERT_EQ(b.avail() + used, Buffer);
    }
  for (auto const &[o, bs] : live)
    b.free(_mem + o, bs);
  EXPECT_EQ(b.free_blocks(7), Buffer / (128 * K));
}

TEST_F(Buddy, ExhaustedAndOversizedRequestsGiveNull)
{
  give(0, 128 * K);
  EXPECT_EQ(b.alloc(128 * K + 1), nullptr);
  EXPECT_EQ(b.alloc(128 * K), _mem);
  EXPECT_EQ(b.alloc(8), nullptr);
}

TEST_F(Buddy, FreeingFreeOrForeignBlockIsFatal)
{
  give(0, 128 * K);
  try
    {
      // The 128 pieces have merged, so _mem starts a free block and freeing it again must trip the
      // map check.
      b.free(_mem, K);
      FAIL() << "double free accepted";
    }
  catch (Kernel_panic const &e)
    {
      EXPECT_NE(std::string(e.what()).find("!_free_map[((unsigned long)block - _base) / Min_size]"),
                std::string::npos) << e.what();
    }
  try
    {
      b.free(_mem - K, K);
      FAIL() << "block below the pool accepted";
    }
  catch (Kernel_panic const &e)
    {
      EXPECT_NE(std::string(e.what()).find("(unsigned long)block >= _base"), std::string::npos);
    }
}

TEST_F(Buddy, DumpListsOrdersAndTotal)
{
  // 131 KiB coalesce into 128 KiB at offset 0, 2 KiB at 128 KiB and 1 KiB at 130 KiB, hence the
  // three orders expected below.
  give(0, 128 * K + 3 * K);
  testing::internal::CaptureStdout();
  b.dump();
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.find("Buddy_alloc [1024,8]\n"), 0u) << out;
  EXPECT_NE(out.find("  [1024] "), std::string::npos);
  EXPECT_NE(out.find("(0) == 1K (1024)\n"), std::string::npos) << out;
  EXPECT_NE(out.find("(1) == 2K (2048)\n"), std::string::npos) << out;
  EXPECT_NE(out.find("(7) == 128K (131072)\n"), std::string::npos) << out;
  EXPECT_NE(out.find("sum of available memory: 131K (134144)\n"), std::string::npos) << out;
}

} // namespace
