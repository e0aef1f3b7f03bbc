/*
 * Checks how per-CPU areas are allocated, zeroed and constructed. Each test starts with fresh pool
 * memory and no CPU offsets, then gives areas to chosen CPU numbers and looks at the two
 * file-level variables through those offsets. Allocation has to come first: an offset decides
 * where a CPU's copy lies, and the constructors then run in that copy.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "kernel_stubs.h"
#include "kmem_alloc.h"
#include "kmem_pool.h"
#include "per_cpu_data.h"

namespace {

// Built with the CPU number.
struct Cpu_record
{
  explicit Cpu_record(unsigned cpu) : cpu(cpu), magic(0xc0ffee) {}
  unsigned cpu;
  // Nonzero, so a built record differs from zeroed memory even for CPU 0, whose number alone would
  // read 0 either way.
  unsigned magic;
};

// Built without it.
struct Counter
{
  Counter() : value(7) {}
  unsigned value;
};

DEFINE_PER_CPU Per_cpu<Cpu_record> pc_record;
DEFINE_PER_CPU Per_cpu<Counter> pc_counter;

class Per_cpu_test : public ::testing::Test
{
protected:
  void SetUp() override
  {
    Kmem_pool::setup_default();
    // Offsets are static and outlive a test. Without the reset, alloc(0) would fail in the second
    // test that calls it.
    Per_cpu_data::reset_offsets();
  }
};

TEST_F(Per_cpu_test, AreaLimits)
{
  EXPECT_FALSE(Per_cpu_data_alloc::alloc(17));
  for (unsigned c = 0; c < Per_cpu_data::Num_offsets; ++c)
    EXPECT_EQ(Per_cpu_data::offset(c), -1) << c;

  EXPECT_TRUE(Per_cpu_data_alloc::alloc(0));
  EXPECT_EQ(Per_cpu_data::offset(0), 0);
  EXPECT_FALSE(Per_cpu_data_alloc::alloc(0));

  unsigned long before = Kmem_alloc::allocator()->avail();
  EXPECT_TRUE(Per_cpu_data_alloc::alloc(16));
  EXPECT_FALSE(Per_cpu_data_alloc::alloc(16));
  // The area takes the smallest buddy block that holds it.
  unsigned long block = 1024;
  // Doubling from 1024 gives the block size to expect: an area of 1500 bytes, for instance, would
  // cost 2048.
  while (block < Per_cpu_data::area_size())
    block <<= 1;
  EXPECT_EQ(before - Kmem_alloc::allocator()->avail(), block);
  EXPECT_NE(Per_cpu_data::offset(16), -1);
  EXPECT_FALSE(Per_cpu_data::valid(3));
}

TEST_F(Per_cpu_test, NewAreaIsZeroedCopyOfStaticArea)
{
  ASSERT_TRUE(Per_cpu_data_alloc::alloc(0));
  // CPU 0 has offset 0, so its copy is the static variable itself.
  EXPECT_EQ(reinterpret_cast<void *>(&pc_record.cpu(0)), reinterpret_cast<void *>(&pc_record));

  Kmem_alloc *k = Kmem_alloc::allocator();
  // Fills a block with 0xa5 and frees it, so that the next area reuses it. The zeros found below
  // must then come from clearing, not from memory that was zero already.
  void *dirty = k->alloc(Per_cpu_data::area_size());
  std::memset(dirty, 0xa5, Per_cpu_data::area_size());
  k->free(Per_cpu_data::area_size(), dirty);

  ASSERT_TRUE(Per_cpu_data_alloc::alloc(2));
  char *area = reinterpret_cast<char *>(Per_cpu_data::addr(per_cpu_area_start(), 2));
  EXPECT_EQ(area, dirty);
  for (unsigned long i = 0; i < Per_cpu_data::area_size(); ++i)
    ASSERT_EQ(area[i], 0) << i;
  Address rec = reinterpret_cast<Address>(&pc_record.cpu(2));
  EXPECT_EQ(rec - reinterpret_cast<Address>(area),
            reinterpret_cast<Address>(&pc_record) - reinterpret_cast<Address>(per_cpu_area_start()));
}

TEST_F(Per_cpu_test, ExhaustedMemoryLeavesCpuWithoutArea)
{
  Kmem_alloc *k = Kmem_alloc::allocator();
  while (k->avail())
    ASSERT_NE(k->alloc(128 * 1024), nullptr);
  testing::internal::CaptureStdout();
  EXPECT_FALSE(Per_cpu_data_alloc::alloc(1));
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(Per_cpu_data::offset(1), -1);
}

TEST_F(Per_cpu_test, ConstructorsRunByPhase)
{
  // Boot: CPU 0's instances built in place while registering.
  ASSERT_TRUE(Per_cpu_data_alloc::alloc(0));
  unsigned first = Per_cpu_data::num_ctors();
  pc_record.init();
  // Splits the registrations: pc_record before this call is early, pc_counter after it is late.
  Per_cpu_data::record_early_count();
  pc_counter.init();
  EXPECT_EQ(Per_cpu_data::num_ctors(), first + 2);
  EXPECT_EQ(pc_record.cpu(0).cpu, 0u);
  EXPECT_EQ(pc_record.cpu(0).magic, 0xc0ffeeu);
  EXPECT_EQ(pc_counter.cpu(0).value, 7u);

  // An application CPU: early constructors first, the late ones later.
  ASSERT_TRUE(Per_cpu_data_alloc::alloc(1));
  Per_cpu_data::run_early_ctors(1);
  EXPECT_EQ(pc_record.cpu(1).cpu, 1u);
  EXPECT_EQ(pc_record.cpu(1).magic, 0xc0ffeeu);
  // Still the zero of the new area, since only the early constructors have run.
  EXPECT_EQ(pc_counter.cpu(1).value, 0u);
  Per_cpu_data::run_late_ctors(1);
  EXPECT_EQ(pc_counter.cpu(1).value, 7u);

  // The invalid CPU number gets everything at once.
  ASSERT_TRUE(Per_cpu_data_alloc::alloc(Per_cpu_data::Invalid_cpu));
  Per_cpu_data::run_ctors(Per_cpu_data::Invalid_cpu);
  EXPECT_EQ(pc_record.cpu(16).cpu, 16u);
  EXPECT_EQ(pc_counter.cpu(16).value, 7u);
  // Other CPUs' copies are untouched.
  EXPECT_EQ(pc_record.cpu(0).cpu, 0u);
  EXPECT_EQ(pc_record.cpu(1).cpu, 1u);
}

void no_ctor(void *, unsigned) {}

TEST_F(Per_cpu_test, TwentySeventhRegistrationPanics)
{
  EXPECT_KERNEL_DEATH(
    {
      while (Per_cpu_data::num_ctors() < Per_cpu_data::Max_ctors)
        Per_cpu_data::register_ctor(no_ctor, nullptr);
      fputs("table full, ", stderr);
      Per_cpu_data::register_ctor(no_ctor, nullptr);
    },
    "table full, out of per_cpu_ctor_space");
}

} // namespace
