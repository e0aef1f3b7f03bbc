/*
 * Exercises the kernel heap from pool set-up to the boot-time allocator on top of it. Kmem_pool
 * picks memory from the info page's descriptors, maps it as one contiguous heap and reserves it;
 * Kmem_alloc then serves power-of-two blocks from it and calls reapers when it runs dry. The Kmem
 * fixture builds a default pool for each test, while the set-up tests supply their own memory
 * maps. Pool, window table and reaper list are global, so a test that breaks the pool has to
 * rebuild it.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "boot_alloc.h"
#include "kernel_stubs.h"
#include "kmem_alloc.h"
#include "kmem_pool.h"
#include "mem_layout.h"
#include "mem_region.h"
#include "page_dir_fake.h"
#include "proc.h"

namespace {

using Qk::Kip::Mem_desc;
using Qk::Kip::Mem_type;
using Kmem_pool::Mib;
constexpr unsigned long K = 1024;

// One reaper for the whole binary (the list only grows); each test arms it.
struct Test_reaper
{
  static inline unsigned calls;
  static inline bool last_desperate;
  static inline bool irqs_on_during_call;
  static inline void *held;          // given back when the reaper runs
  static inline unsigned long held_size;

  // Plays a cache that gives memory back under pressure. It records how it was called, frees the
  // held block if there is one, and returns the number of bytes released, or 0.
  static unsigned long reap(bool desperate)
  {
    ++calls;
    last_desperate = desperate;
    irqs_on_during_call = Proc::interrupts();
    if (!held)
      return 0;
    Kmem_alloc::allocator()->free(held_size, held);
    held = nullptr;
    return held_size;
  }

  static void arm()
  {
    static Kmem_alloc::Reaper r(reap);
    // The static initialiser runs once, so the reaper is linked a single time; pushing the same
    // node again would corrupt the list.
    static bool registered = (Kmem_alloc::reapers.push_front(&r), true);
    (void)registered;
    calls = 0;
    // A block held over from an earlier test would belong to a pool that has since been rebuilt.
    held = nullptr;
  }
};

class Kmem : public ::testing::Test
{
protected:
  void SetUp() override
  {
    // Tests that drain the pool never free their blocks, so the next one needs a new pool.
    Kmem_pool::setup_default();
    Test_reaper::arm();
  }

  static Kmem_alloc *a() { return Kmem_alloc::allocator(); }
  static Address heap() { return Kmem_pool::heap_base(); }

  // Take every block of the pool.
  static void drain()
  {
    // Takes the largest free order first, from 7 (128 KiB) down to 0 (1 KiB). Non-zero avail
    // guarantees that the search for an order finds one.
    while (a()->buddy().free_blocks(7) || a()->avail())
      {
        unsigned k = 7;
        while (!a()->buddy().free_blocks(k))
          --k;
        // A failed ASSERT leaves only drain, not the calling test.
        ASSERT_NE(a()->alloc(K << k), nullptr);
      }
  }
};

TEST_F(Kmem, PoolIsSixteenMibFromTopOfRamMappedAsHeap)
{
  EXPECT_EQ(a()->avail(), 16 * Mib);
  // 16 MiB / 128 KiB = 128 blocks of the largest order.
  EXPECT_EQ(a()->buddy().free_blocks(7), 128u);

  Address top = 256 * Mib - 16 * Mib;
  EXPECT_EQ(Mem_layout::phys_to_pmem(top), heap());
  EXPECT_EQ(Mem_layout::pmem_to_phys(heap() + 16 * Mib - 1), 256 * Mib - 1);
  // One first-level entry per megabyte of heap.
  EXPECT_EQ(Page_dir_fake::writes, 16u);
  for (unsigned i = 0; i < 16; ++i)
    EXPECT_EQ(Page_dir_fake::entries[(heap() >> 20) + i], (top + i * Mib) | 0x1041a) << i;
}

TEST_F(Kmem, PoolIsReservedInKip)
{
  static Test_kip k({Mem_desc(0, 256 * Mib - 1, Mem_type::Conventional),
                     Mem_desc(0, Mib - 1, Mem_type::Reserved)});
  // A slot whose type bits are 0 is free, whatever its other bits hold.
  k.desc(2).l = 0x12345000;
  k.desc(2).h = 0x2345ffff;
  Kmem_pool::setup(k.kip());
  Mem_desc const &d = k.desc(2);
  EXPECT_EQ(d.type(), Mem_type::Reserved);
  EXPECT_EQ(d.sub_type(), 0u);
  EXPECT_EQ(d.start(), 240 * Mib);
  EXPECT_EQ(d.end(), 256 * Mib - 1);
  // One contiguous region needs a single descriptor, so the next slot stays free.
  EXPECT_EQ(k.desc(3).type(), Mem_type::Undefined);
}

TEST_F(Kmem, BlockSizeIsSmallestPowerOfTwoKib)
{
  // 5000 needs 8 KiB because 4 KiB is only 4096 bytes; 1025 just misses 1 KiB.
  struct Case { unsigned long size, block; } const cases[] = {
    {8, K}, {1024, K}, {1025, 2 * K}, {5000, 8 * K}, {128 * K, 128 * K},
  };
  for (auto const &c : cases)
    {
      unsigned long before = a()->avail();
      void *p = a()->alloc(c.size);
      ASSERT_NE(p, nullptr) << c.size;
      EXPECT_EQ(before - a()->avail(), c.block) << c.size;
      // Alignment is measured from the heap base, not from address 0.
      EXPECT_EQ((reinterpret_cast<Address>(p) - heap()) % c.block, 0u) << c.size;
      a()->free(c.size, p);
      EXPECT_EQ(a()->avail(), before);
    }
  // The frees must have merged all split blocks back into full 128 KiB ones.
  EXPECT_EQ(a()->buddy().free_blocks(7), 128u);
}

TEST_F(Kmem, RequestBelowEightBytesIsFatal)
{
  try
    {
      (void)a()->alloc(4);
      FAIL();
    }
  catch (Kernel_panic const &e)
    {
      // Only the tail of the message is compared, so the text in front of the condition may
      // change.
      EXPECT_NE(std::string(e.what()).find(": sz >= 8\n"), std::string::npos) << e.what();
    }
}

TEST_F(Kmem, OversizedRequestFailsAtOnceWithoutReapersOrWarning)
{
  testing::internal::CaptureStdout();
  EXPECT_EQ(a()->alloc(128 * K + 1), nullptr);
  // As much as the whole pool has free, but above the 128 KiB block limit, so reclaiming could not
  // help.
  EXPECT_EQ(a()->alloc(16 * Mib), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(Test_reaper::calls, 0u);
  EXPECT_EQ(a()->avail(), 16 * Mib);
}

TEST_F(Kmem, ExhaustionRunsReapersOnceThenRetries)
{
  drain();
  ASSERT_EQ(a()->avail(), 0u);
  // The reaper holds one of the drained blocks and releases it when asked.
  void *b = reinterpret_cast<void *>(heap());
  // drain took the pool in 128 KiB blocks, so the heap base is the start of one and may be freed
  // with that size.
  Test_reaper::held = b;
  Test_reaper::held_size = 128 * K;

  testing::internal::CaptureStdout();
  void *p = a()->alloc(K);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  // The freed block is split and its lowest part handed out, hence the same address.
  EXPECT_EQ(p, b);
  EXPECT_EQ(Test_reaper::calls, 1u);
  EXPECT_TRUE(Test_reaper::last_desperate);
  // Reapers run with interrupts enabled.
  EXPECT_TRUE(Test_reaper::irqs_on_during_call);
  EXPECT_TRUE(Proc::interrupts());
}

TEST_F(Kmem, ExhaustionAfterRetryWarnsOnceAndFails)
{
  drain();
  testing::internal::CaptureStdout();
  // No block is held, so the reaper returns 0. It is still called just once: the allocator does
  // not loop until memory appears.
  EXPECT_EQ(a()->alloc(128 * K), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "\n\e[31mKERNEL\e[m: Warning: Out of memory requesting 0x20000 bytes!\n");
  EXPECT_EQ(Test_reaper::calls, 1u);
}

TEST_F(Kmem, InterruptStateIsRestored)
{
  // alloc and free must put back the state they found; enabling interrupts unconditionally on exit
  // would break a caller that had them off.
  Proc::cli();
  void *p = a()->alloc(K);
  EXPECT_FALSE(Proc::interrupts());
  a()->free(K, p);
  EXPECT_FALSE(Proc::interrupts());
  Proc::sti();
  p = a()->alloc(K);
  EXPECT_TRUE(Proc::interrupts());
  a()->free(K, p);
}

TEST_F(Kmem, DebugInfoReportsUse)
{
  void *p = a()->alloc(3000);
  testing::internal::CaptureStdout();
  a()->debug_info();
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Buddy_alloc [1024,8]\n"), std::string::npos);
  // Use is counted in blocks, not requested bytes: 3000 takes 4 KiB.
  EXPECT_NE(out.find("Used 4KB out of 16384KB of Kmem\n"), std::string::npos) << out;
  a()->free(3000, p);
}

// Pool set-up from various memory maps.

std::string setup_output(Test_kip &k)
{
  testing::internal::CaptureStdout();
  try
    {
      Kmem_pool::setup(k.kip());
    }
  catch (...)
    {
      // Ends the capture before passing the panic on, because googletest permits only one stdout
      // capture at a time.
      testing::internal::GetCapturedStdout();
      throw;
    }
  return testing::internal::GetCapturedStdout();
}

TEST(Kmem_setup, SmallRamGivesWholeRemainderWithWarning)
{
  Test_kip k({Mem_desc(0, 8 * Mib - 1, Mem_type::Conventional),
              Mem_desc(0x1000, 0xeefff, Mem_type::Reserved)});
  EXPECT_EQ(setup_output(k),
            "\n\e[31mKERNEL\e[m: Warning: Kmem_alloc: cannot allocate sufficient kernel memory\n");
  // The reserved range lies inside the first megabyte, and rounding to whole megabytes takes all
  // of it: 8 - 1 = 7.
  EXPECT_EQ(Kmem_alloc::allocator()->avail(), 7 * Mib);
  EXPECT_EQ(Mem_layout::phys_to_pmem(Mib), Kmem_pool::heap_base());
}

TEST(Kmem_setup, PoolIsTakenFromHighestRegionsDownward)
{
  // Three regions: the top one gives 10 MiB, the next 6 MiB; the lowest stays free.
  Test_kip k({Mem_desc(0, 40 * Mib - 1, Mem_type::Conventional),
              Mem_desc(8 * Mib, 12 * Mib - 1, Mem_type::Reserved),
              Mem_desc(20 * Mib, 30 * Mib - 1, Mem_type::Dedicated)});
  // Free are [0, 8), [12, 20) and [30, 40) MiB. The top region gives its 10 MiB, and the missing 6
  // come from the upper end of the middle one, [14, 20).
  EXPECT_EQ(setup_output(k), "");
  EXPECT_EQ(Kmem_alloc::allocator()->avail(), 16 * Mib);
  Address h = Kmem_pool::heap_base();
  EXPECT_EQ(Mem_layout::phys_to_pmem(30 * Mib), h);
  EXPECT_EQ(Mem_layout::phys_to_pmem(14 * Mib), h + 10 * Mib);
  // Just below the part taken, so it has no mapping.
  EXPECT_EQ(Mem_layout::phys_to_pmem(13 * Mib), Invalid_address);
  EXPECT_EQ(k.desc(3).start(), 30 * Mib);
  EXPECT_EQ(k.desc(4).start(), 14 * Mib);
  EXPECT_EQ(k.desc(4).end(), 20 * Mib - 1);
  // The two pieces are contiguous in the heap, so their blocks coalesce.
  EXPECT_EQ(Kmem_alloc::allocator()->buddy().free_blocks(7), 128u);
}

TEST(Kmem_setup, FourthRegionFindsNoWindow)
{
  Test_kip k({Mem_desc(0, 16 * Mib - 1, Mem_type::Conventional),
              Mem_desc(2 * Mib, 4 * Mib - 1, Mem_type::Reserved),
              Mem_desc(6 * Mib, 8 * Mib - 1, Mem_type::Reserved),
              Mem_desc(10 * Mib, 12 * Mib - 1, Mem_type::Reserved)});
  // The kernel image's window is the first of the four.
  Mem_layout::pmem_table = Mem_layout::Pmem_table();
  Page_dir_fake::clear();
  // Uses up one of the four windows; three remain for four free regions.
  ASSERT_TRUE(Mem_layout::add_pmem(0x3f000000, 0x1000000, Mib));
  testing::internal::CaptureStdout();
  Kmem_alloc::init(k.kip(), Kmem_pool::heap_base(), Kmem_pool::heap_base() + 16 * Mib);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "\n\e[31mKERNEL\e[m: Warning: Kmem_alloc: cannot map heap memory [00000000; 001fffff]\n"
            "\n\e[31mKERNEL\e[m: Warning: Kmem_alloc: cannot allocate sufficient kernel memory\n");
  // Taken from the top down: [12, 16), [8, 10) and [4, 6) MiB. [0, 2) finds no window and is the
  // range named in the warning.
  EXPECT_EQ(Kmem_alloc::allocator()->avail(), 4 * Mib + 2 * Mib + 2 * Mib);
  EXPECT_EQ(Mem_layout::pmem_table.count(), 4u);
  // Memory the kernel could not use stays with user level.
  EXPECT_EQ(k.desc(7).type(), Mem_type::Undefined);
}

TEST(Kmem_setup, TooLittleConventionalMemoryPanics)
{
  // 256 KiB starting at 1 MiB contain no whole megabyte, so nothing is left after alignment.
  Test_kip k({Mem_desc(0x100000, 0x13ffff, Mem_type::Conventional)});
  try
    {
      setup_output(k);
      FAIL();
    }
  catch (Kernel_panic const &e)
    {
      EXPECT_STREQ(e.what(), "Kmem_alloc: No kernel memory available (0)\n");
    }
  // The failed set-up leaves no usable pool, so later tests get the default one back.
  Kmem_pool::setup_default();
}

TEST(Kmem_free_map, DescriptorTypesAreAlignedAndApplied)
{
  // Conventional memory shrinks to whole megabytes while ranges taken out of it grow, so a partly
  // used megabyte is never handed out. The virtual descriptor and the Info one add nothing and cut
  // nothing.
  Test_kip k({Mem_desc(0x00080000, 0x0fe7ffff, Mem_type::Conventional),  // -> [1, 254] MiB
              Mem_desc(0x00300400, 0x003007ff, Mem_type::Bootloader),    // -> hole [3, 4) MiB
              Mem_desc(0x10000000, 0x10ffffff, Mem_type::Conventional, 0, true),
              Mem_desc(0x20000000, 0x200fffff, Mem_type::Info),
              Mem_desc(0x00a00000, 0x009fffff, Mem_type::Arch),          // empty: dropped
              Mem_desc(0x05000000, 0x05ffffff, Mem_type::Undefined)});
  Mem_region_map m;
  // The result counts [1, 254) MiB before the hole is cut: 254 - 1 = 253. The map itself holds 2 +
  // 250 = 252 MiB.
  EXPECT_EQ(Kmem_alloc::create_free_map(k.kip(), &m, Mib), 253 * Mib);
  ASSERT_EQ(m.length(), 2u);
  EXPECT_EQ(m[0].start, Mib);
  EXPECT_EQ(m[0].end, 3 * Mib - 1);
  EXPECT_EQ(m[1].start, 4 * Mib);
  EXPECT_EQ(m[1].end, 254 * Mib - 1);
  // Dropping the empty descriptor also changes the info page: its slot becomes free.
  EXPECT_EQ(k.desc(4).type(), Mem_type::Undefined);
  EXPECT_EQ(k.desc(3).type(), Mem_type::Info);
}

TEST(Kmem_free_map, TooManyRegionsPanic)
{
  Test_kip k;
  // The low half of mem_info is the descriptor count, raised to 65 so that one more region than
  // the map can hold is visible.
  k.kip()->mem_info = (Qk::Kip::Mem_desc_offset << 16) | 65;
  // A gap of 1 MiB after each region keeps neighbours from merging, so 64 descriptors give 64
  // entries.
  for (unsigned i = 0; i < 64; ++i)
    k.desc(i) = Mem_desc(i * 2 * Mib, i * 2 * Mib + Mib - 1, Mem_type::Conventional);
  Mem_region_map m;
  EXPECT_EQ(Kmem_alloc::create_free_map(k.kip(), &m, Mib), 64 * Mib);
  EXPECT_EQ(m.length(), 64u);

  k.desc(64) = Mem_desc(200 * Mib, 201 * Mib - 1, Mem_type::Conventional);
  Mem_region_map full;
  try
    {
      (void)Kmem_alloc::create_free_map(k.kip(), &full, Mib);
      FAIL();
    }
  catch (Kernel_panic const &e)
    {
      EXPECT_STREQ(e.what(), "Kmem_alloc::create_free_map(): memory map too small");
    }
}

// Boot_alloc

class Boot : public Kmem
{
protected:
  // googletest creates a new fixture object per test, so no remainders carry over.
  Boot_alloc ba;
};

TEST_F(Boot, FirstRequestCarvesFreshBlockAndKeepsRemainder)
{
  unsigned long before = a()->avail();
  char *p = static_cast<char *>(ba.alloc(0x500));
  ASSERT_NE(p, nullptr);
  // 0x500 bytes need a 2 KiB block, which leaves 0x800 - 0x500 = 0x300.
  EXPECT_EQ(before - a()->avail(), 2 * K);
  for (unsigned i = 0; i < 0x500; ++i)
    ASSERT_EQ(p[i], 0) << i;

  // The 0x300-byte remainder serves the next request that fits.
  char *q = static_cast<char *>(ba.alloc(0x2f0));
  EXPECT_EQ(q, p + 0x500);
  EXPECT_EQ(before - a()->avail(), 2 * K);
  // Too big for what is left: a new block.
  char *r = static_cast<char *>(ba.alloc(0x100));
  EXPECT_NE(r, nullptr);
  // After 0x2f0 bytes only 0x10 are left, so 0x100 costs another 1 KiB block.
  EXPECT_EQ(before - a()->avail(), 3 * K);
}

TEST_F(Boot, BestFitAndDistinctBlocks)
{
  char *big = static_cast<char *>(ba.alloc(0x100));   // 1 KiB block, 0x300 left
  char *huge = static_cast<char *>(ba.alloc(0x900));  // 4 KiB block, 0x700 left
  ASSERT_NE(big, nullptr);
  ASSERT_NE(huge, nullptr);
  // 0x200 fits both remainders; the smaller one is chosen.
  EXPECT_EQ(ba.alloc(0x200), big + 0x100);
  // Even a request for zero bytes must get an address of its own.
  char *z1 = static_cast<char *>(ba.alloc(0));
  char *z2 = static_cast<char *>(ba.alloc(0));
  EXPECT_NE(z1, z2);
  // Above the largest block of 128 KiB, so the failure is passed on as null.
  EXPECT_EQ(ba.alloc(256 * K), nullptr);
}

} // namespace
