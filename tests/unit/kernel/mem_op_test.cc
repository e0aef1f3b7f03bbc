/*
 * Runs the cache maintenance operations and the system call in front of them against a cache that
 * only records what it is asked to do. Each test passes an operation and a range through the
 * fixture, which hands the recorder and the fake system call context to Mem_op, and then compares
 * the recorded texts in order. The recorder reads the same context, so it can also tell whether
 * the thread was marked as inside a memory operation at that moment.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "mem_op.h"
#include "syscall_context_fake.h"
#include "trap_state.h"

namespace {

// Records every cache operation, and whether the thread was marked as
// inside a memory operation while it ran.
class Recording_cache final : public Mem_op::Cache
{
public:
  explicit Recording_cache(Fake_syscall_context const &ctx) : _ctx(ctx) {}

  void clean_dcache(Address s, Address e) override { log("clean", s, e); }
  void clean_inv_dcache(Address s, Address e) override { log("flush", s, e); }
  void inv_icache(Address s, Address e) override { log("inv_i", s, e); }
  void inv_icache_all() override { log("inv_i_all"); }
  void clean_inv_dcache_all() override { log("flush_all"); }

  std::vector<std::string> ops;
  bool unmarked_op = false;

private:
  void log(char const *what, Address s, Address e)
  {
    // The longest text with 32-bit addresses, such as "flush bffff000-c0000000", takes 23
    // characters and the terminator, so nothing is cut off.
    char buf[48];
    snprintf(buf, sizeof(buf), "%s %lx-%lx", what, static_cast<unsigned long>(s),
             static_cast<unsigned long>(e));
    log(buf);
  }

  void log(std::string const &what)
  {
    // Once set, the flag stays set, because maint() clears ops alone. One check after a whole loop
    // therefore covers every operation before it.
    unmarked_op |= !_ctx.mem_op_active;
    ops.push_back(what);
  }

  Fake_syscall_context const &_ctx;
};

using Ops = std::vector<std::string>;

class MemOp : public ::testing::Test
{
protected:
  Ops maint(Mword op, Address start, Address end)
  {
    cache.ops.clear();
    Mem_op::cache_maint(ctx, cache, op, start, end);
    return cache.ops;
  }

  // The system call with r0-r3; answers the frame afterwards.
  Trap_state call(Mword r0, Mword r1, Mword r2, Mword r3 = 0)
  {
    Trap_state f = {};
    f.r[0] = r0;
    f.r[1] = r1;
    f.r[2] = r2;
    f.r[3] = r3;
    Mem_op::syscall(ctx, cache, &f);
    return f;
  }

  Fake_syscall_context ctx;
  // Refers to ctx and is therefore declared after it.
  Recording_cache cache{ctx};
};

TEST_F(MemOp, CacheOperationTable)
{
  // Operation 3 invalidates the instruction cache by range up to 0x2000 bytes; one byte more, as
  // with the end 0x12001, switches to invalidating all of it.
  struct Case
  {
    Mword op;
    Address start, end;
    Ops expected;
  } const cases[] = {
    {0, 0x1000, 0x2000, {"clean 1000-2000", "inv_i_all"}},
    {1, 0x1004, 0x1008, {"flush 1004-1008", "inv_i_all"}},
    {2, 0x1000, 0x2000, {"flush 1000-2000", "inv_i_all"}},
    {4, 0x1000, 0x2000, {"flush 1000-2000", "inv_i_all"}},
    {3, 0x10000, 0x12000, {"clean 10000-12000", "inv_i 10000-12000"}},
    {3, 0x10000, 0x12001, {"clean 10000-12001", "inv_i_all"}},
    {5, 0x10000, 0x12000, {"flush_all"}},
    // The range is ignored by the whole-cache operation.
    {5, 0xf0000000, 0xf0001000, {"flush_all"}},
    // An empty range still gets the barrier-like instruction-cache part.
    {1, 0x1000, 0x1000, {"flush 1000-1000", "inv_i_all"}},
  };
  for (Case const &c : cases)
    {
      SCOPED_TRACE(testing::Message() << c.op << std::hex << " " << c.start << "-" << c.end);
      EXPECT_EQ(maint(c.op, c.start, c.end), c.expected);
    }
  EXPECT_FALSE(cache.unmarked_op);
  EXPECT_FALSE(ctx.mem_op_active);
}

TEST_F(MemOp, BadRangesAndUnknownOperationsDoNothing)
{
  EXPECT_EQ(maint(1, 0x2000, 0x1000), Ops{});
  // A reversed range is refused even for operation 5, which otherwise ignores its range.
  EXPECT_EQ(maint(5, 0x2000, 0x1000), Ops{});
  for (Mword op = 6; op < 0x10; ++op)
    EXPECT_EQ(maint(op, 0x1000, 0x2000), Ops{}) << op;
  // Kernel ranges are out of reach.
  EXPECT_EQ(maint(1, 0xc0000000, 0xc0001000), Ops{});
  EXPECT_EQ(maint(0, 0xf0000000, 0xffffffff), Ops{});
  EXPECT_FALSE(ctx.mem_op_active);
}

TEST_F(MemOp, RangesAreClippedToUserSpace)
{
  EXPECT_EQ(maint(1, 0xbffff000, 0xc0001000), (Ops{"flush bffff000-c0000000", "inv_i_all"}));
  // Clipping leaves 0xc0000000 - 0xbfffe000 = 0x2000 bytes, just short enough for invalidating the
  // instruction cache by range.
  EXPECT_EQ(maint(3, 0xbfffe000, 0xffffffff), (Ops{"clean bfffe000-c0000000", "inv_i bfffe000-c0000000"}));
}

TEST_F(MemOp, LongRangesUseTheWholeCache)
{
  constexpr Mword Max = Mem_op::By_line_max;
  // By_line_max is 0x80000 here, and a range of exactly that length is still done by line.
  EXPECT_EQ(maint(0, 0x100000, 0x100000 + Max), (Ops{"clean 100000-180000", "inv_i_all"}));
  EXPECT_EQ(maint(0, 0x100000, 0x100000 + Max + 1), Ops{"flush_all"});
  EXPECT_EQ(maint(3, 0, 0xc0000000), Ops{"flush_all"});
  EXPECT_EQ(maint(1, 0, 0xffffffff), Ops{"flush_all"});
  // Measured after clipping: the user part is short.
  EXPECT_EQ(maint(2, 0xbffff000, 0xffffffff), (Ops{"flush bffff000-c0000000", "inv_i_all"}));
  EXPECT_FALSE(cache.unmarked_op);
}

TEST_F(MemOp, SystemCallSelectsByBit4)
{
  Trap_state f = call(1, 0x1000, 0x2000, 0x77);
  // Unlike maint(), call() does not clear ops, so the list has to be emptied by hand before the
  // second call.
  EXPECT_EQ(cache.ops, (Ops{"flush 1000-2000", "inv_i_all"}));
  EXPECT_EQ(f.r[3], 0x77u);

  // The user accesses are for the system tests: they need the board.
  cache.ops.clear();
  // Keeps whatever the call prints out of the test log.
  testing::internal::CaptureStdout();
  (void)call(0x10, 0x1000, 0, 0x77);
  (void)testing::internal::GetCapturedStdout();
  EXPECT_TRUE(cache.ops.empty());
}

} // namespace
