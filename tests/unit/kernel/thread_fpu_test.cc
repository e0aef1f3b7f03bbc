/*
 * Checks lazy FPU ownership: a thread that uses the FPU while it is off traps, and the handler
 * skips the instruction, hands over the FPU, emulates an ID register read or reports an error in
 * the frame. trap() builds a fresh frame, makes the thread current and calls the handler;
 * switch_to() plays the context switch, which leaves the registers live. The tests then compare
 * the CPU's owner, the owner flag in the thread, the faked registers and the charge of quota q. A
 * thread has to spill the FPU before it can trap for it again.
 */
#include <gtest/gtest.h>

#include <string>

#include "fpu_fake.h"
#include "kernel_stubs.h"
#include "kmem_alloc.h"
#include "thread_fixture.h"

namespace {

// vadd.f64 d0, d0, d0 without its condition.
constexpr Mword Vadd = 0x0e300b00;
// The condition sits in the top four bits, so Al | Vadd is 0xee300b00 and holds for any flags.
// Vadd alone has condition 0, EQ, which fails while Z is clear.
constexpr Mword Al = 0xeu << 28;
constexpr Mword Psr_thumb = 0x20;
// In ARM state the trapped instruction starts at 0x1000, 4 below this. In Thumb state it starts at
// 0x1002, so running it again means going back by 2, and skipping it means going on by 2 to
// 0x1006.
constexpr Mword Entry_pc = 0x1004;
constexpr Mword Buffer_size = 276;

// vmrs Rt, <reg> with the condition AL.
[[nodiscard]] constexpr Mword vmrs(unsigned reg, unsigned rt)
{ return 0xeef00a10 | (reg << 16) | (rt << 12); }

// The architecture's meaning of condition cond for the flags NZCV.
[[nodiscard]] bool holds(unsigned cond, unsigned nzcv)
{
  bool const n = nzcv & 8, z = nzcv & 4, c = nzcv & 2, v = nzcv & 1;
  bool r = true;
  // Conditions come in pairs that differ in bit 0, and the odd one is the inverse of the even one.
  // For cond 1 (NE) with nzcv 4, case 0 gives r = true and the last line turns it into false.
  switch (cond >> 1)
    {
    case 0: r = z; break;
    case 1: r = c; break;
    case 2: r = n; break;
    case 3: r = v; break;
    case 4: r = c && !z; break;
    case 5: r = n == v; break;
    case 6: r = !z && n == v; break;
    // Returns at once because the inversion below would make condition 15 false.
    default: return true;  // AL and the unconditional space
    }
  return (cond & 1) ? !r : r;
}

class Thread_fpu_test : public Thread_fixture
{
protected:
  void SetUp() override
  {
    Thread_fixture::SetUp();
    Fpu_fake::reset();
    a = new_placed_thread(&q);
    b = new_placed_thread(&q);
    // Taken after both threads exist, so q.current() - base counts what a test adds: 276 for one
    // buffer, 552 for two.
    base = q.current();
  }

  void TearDown() override
  {
    Context_fake::run_as(idle);
    delete a;
    delete b;
    // Every buffer went back to the slab and its charge to the quota.
    EXPECT_EQ(q.current(), 0u);
    Thread_fixture::TearDown();
  }

  // Places the thread on CPU 0, the CPU whose owner() the tests read. The check is an EXPECT since
  // ASSERT works only in functions that return void.
  Thread_object *new_placed_thread(Ram_quota *quota)
  {
    Thread_object *t = new_thread(quota);
    EXPECT_TRUE(t);
    t->set_home_cpu(0);
    t->set_cpu(0);
    return t;
  }

  // t runs and traps on insn with the flags nzcv; the frame is in ts.
  bool trap(Thread *t, Mword insn, Mword nzcv = 0, Mword psr_bits = 0)
  {
    ts = Trap_state();
    ts.pc = Entry_pc;
    ts.psr = (nzcv << 28) | Trap_state::Psr_mode_user | psr_bits;
    Context_fake::run_as(t);
    return t->handle_fpu_trap(insn, &ts);
  }

  // What the switch does when the owner leaves the CPU.
  void switch_to(Thread *t)
  {
    // Saves nothing: the old owner stays recorded and its values stay in the registers until a
    // later trap needs them saved.
    Fpu::disable();
    Context_fake::run_as(t);
  }

  [[nodiscard]] static Context *owner() { return Fpu::fpu.cpu(0).owner(); }
  [[nodiscard]] static bool owns(Thread const *t) { return t->state(false) & Thread_fpu_owner; }

  Thread_object *a = nullptr;
  Thread_object *b = nullptr;
  Mword base = 0;
  Trap_state ts{};
};

TEST_F(Thread_fpu_test, OnlyInstructionsWhoseConditionHoldsTakeTheFpu)
{
  for (unsigned cond = 0; cond < 16; ++cond)
    for (unsigned nzcv = 0; nzcv < 16; ++nzcv)
      {
        SCOPED_TRACE(testing::Message() << "cond " << cond << " nzcv " << nzcv);
        EXPECT_TRUE(trap(a, (cond << 28) | Vadd, nzcv));
        if (holds(cond, nzcv))
          {
            // Run again, now with the FPU.
            EXPECT_EQ(ts.pc, Entry_pc - 4);
            EXPECT_EQ(owner(), a);
            EXPECT_TRUE(Fpu::is_enabled());
            // The next round has to start without an owner: a trap by the owner would be taken as
            // an undefined instruction.
            a->spill_fpu();
          }
        else
          {
            // Skipped: the ARM entry already points past it.
            EXPECT_EQ(ts.pc, Entry_pc);
            EXPECT_EQ(owner(), nullptr);
            EXPECT_FALSE(Fpu::is_enabled());
          }
      }
}

TEST_F(Thread_fpu_test, ThumbInstructionsMoveByHalfTheirSize)
{
  // The Thumb entry points 2 bytes into the 32-bit instruction.
  EXPECT_TRUE(trap(a, Vadd, 0, Psr_thumb));  // EQ with Z clear
  EXPECT_EQ(ts.pc, Entry_pc + 2);
  EXPECT_FALSE(owns(a));

  EXPECT_TRUE(trap(a, Al | Vadd, 0, Psr_thumb));
  EXPECT_EQ(ts.pc, Entry_pc - 2);
  EXPECT_TRUE(owns(a));
}

TEST_F(Thread_fpu_test, FirstUseGetsAZeroedBufferChargedToTheQuota)
{
  EXPECT_EQ(a->fpu_state(), nullptr);
  // Left over from whoever used the registers before.
  Fpu_fake::regs.d[5] = 0x1234;
  Fpu_fake::regs.fpscr = 0x3000000;

  EXPECT_TRUE(trap(a, Al | Vadd));
  ASSERT_NE(a->fpu_state(), nullptr);
  EXPECT_EQ(q.current() - base, Buffer_size);
  EXPECT_EQ(Fpu_fake::regs.d[5], 0u);
  EXPECT_EQ(Fpu_fake::regs.fpscr, 0u);
  EXPECT_EQ(Fpu_fake::regs.fpexc, Fpu::Fpexc_en);
  // Nobody owned the registers, so their leftover values are overwritten without a save.
  EXPECT_EQ(Fpu_fake::saves, 0u);
  // The whole state is compared, so the grant is shown to add the owner flag and nothing else.
  EXPECT_EQ(a->state(), Mword(Thread_dead | Thread_fpu_owner));

  // Once owned, the thread keeps its buffer across a spill.
  a->spill_fpu();
  EXPECT_TRUE(trap(a, Al | Vadd));
  EXPECT_EQ(q.current() - base, Buffer_size);
}

TEST_F(Thread_fpu_test, OwnershipMovesBetweenTwoThreadsOnOneCpu)
{
  ASSERT_TRUE(trap(a, Al | Vadd));
  Fpu_fake::regs.d[0] = 0xa0;
  Fpu_fake::regs.d[31] = 0xa31;
  Fpu_fake::regs.fpscr = 0xa;

  switch_to(b);
  ASSERT_TRUE(trap(b, Al | Vadd));
  // a's registers went to its buffer, b started from zero.
  EXPECT_EQ(a->fpu_state()->d[0], 0xa0u);
  EXPECT_EQ(a->fpu_state()->d[31], 0xa31u);
  EXPECT_EQ(a->fpu_state()->fpscr, 0xau);
  EXPECT_EQ(Fpu_fake::regs.d[0], 0u);
  EXPECT_FALSE(owns(a));
  EXPECT_TRUE(owns(b));
  EXPECT_EQ(owner(), b);
  EXPECT_TRUE(Fpu::is_enabled());
  Fpu_fake::regs.d[0] = 0xb0;

  switch_to(a);
  ASSERT_TRUE(trap(a, Al | Vadd));
  EXPECT_EQ(b->fpu_state()->d[0], 0xb0u);
  EXPECT_EQ(Fpu_fake::regs.d[0], 0xa0u);
  EXPECT_EQ(Fpu_fake::regs.d[31], 0xa31u);
  EXPECT_EQ(Fpu_fake::regs.fpscr, 0xau);
  EXPECT_TRUE(owns(a));
  EXPECT_FALSE(owns(b));
  EXPECT_EQ(owner(), a);
  // a is saved when b traps, and b when a traps again. The three grants each load a buffer, the
  // first two of them zeroed, which is how a new owner gets zeroed registers.
  EXPECT_EQ(Fpu_fake::saves, 2u);
  EXPECT_EQ(Fpu_fake::restores, 3u);
}

TEST_F(Thread_fpu_test, TheOwnerCannotTakeTheFpuAgain)
{
  ASSERT_TRUE(trap(a, Al | Vadd));
  EXPECT_NE(panic_of([&] { (void)a->switch_fpu(true); }).find(": f.owner() != this\n"),
            std::string::npos);
}

TEST_F(Thread_fpu_test, UndefinedInstructionOfTheOwnerIsClassZero)
{
  ASSERT_TRUE(trap(a, Al | Vadd));
  // Bits 31 to 26 hold the exception class. 0xfc000123 has them all set, and the handler must
  // clear them yet keep 0x123.
  ts.error = 0xfc000123;
  EXPECT_FALSE(a->handle_fpu_trap(Al | Vadd, &ts));
  EXPECT_EQ(ts.error, 0x123u);
  EXPECT_EQ(ts.pc, Entry_pc - 4);
}

TEST_F(Thread_fpu_test, IdRegisterReadsAreEmulated)
{
  Mword const fpsid = Fpu_fake::fpsid;
  // Clears bits 19 to 17, the three-bit field that the MVFR0 row needs to be zero.
  Mword const no_subarch = fpsid & ~(Mword(7) << 17);

  struct Case
  {
    char const *what;
    Mword fpsid;
    Mword insn;
    Mword psr_bits;
    bool handled;
    unsigned rt;      // 13: SP, 14: LR
    Mword value;      // expected in rt when handled
    Mword pc;
  };
  // The row for PC watches r0, because register 15 has its own check on klr below. The VMSR word
  // differs from vmrs(0, 3), 0xeef03a10, in bit 20.
  Case const cases[] = {
    {"FPSID", fpsid, vmrs(0, 3), 0, true, 3, fpsid, Entry_pc},
    {"MVFR1", fpsid, vmrs(6, 0), 0, true, 0, Fpu_fake::mvfr1, Entry_pc},
    {"MVFR0", fpsid, vmrs(7, 12), 0, true, 12, Fpu_fake::mvfr0, Entry_pc},
    {"FPSID into SP", fpsid, vmrs(0, 13), 0, true, 13, fpsid, Entry_pc},
    {"FPSID into LR", fpsid, vmrs(0, 14), 0, true, 14, fpsid, Entry_pc},
    {"FPSID in Thumb state", fpsid, vmrs(0, 4), Psr_thumb, true, 4, fpsid, Entry_pc + 2},
    {"MVFR0 without a subarchitecture", no_subarch, vmrs(7, 2), 0, false, 2, 0, Entry_pc},
    {"FPSID into PC", fpsid, vmrs(0, 15), 0, false, 0, 0, Entry_pc},
    {"MVFR2 is no ID register here", fpsid, vmrs(5, 1), 0, false, 1, 0, Entry_pc},
    {"VMSR FPSID", fpsid, 0xeee03a10, 0, false, 3, 0, Entry_pc},
  };
  for (Case const &c : cases)
    {
      SCOPED_TRACE(c.what);
      // Set before init, so that init sees the value of this case.
      Fpu_fake::fpsid = c.fpsid;
      Fpu::init(0, false);
      ASSERT_TRUE(trap(a, Al | Vadd));
      // The owner runs with the FPU on; user mode still may not read these.
      ts.pc = Entry_pc;
      ts.psr |= c.psr_bits;
      ts.error = 0x123;
      // Indexed by the register number in the instruction. Numbers 13 and 14 mean the user's usp
      // and ulr, not the kernel's klr.
      Mword *const regs[16] = {
        &ts.r[0], &ts.r[1], &ts.r[2], &ts.r[3], &ts.r[4], &ts.r[5], &ts.r[6], &ts.r[7],
        &ts.r[8], &ts.r[9], &ts.r[10], &ts.r[11], &ts.r[12], &ts.usp, &ts.ulr, &ts.klr,
      };
      *regs[c.rt] = 0x5a5a;
      EXPECT_EQ(a->handle_fpu_trap(c.insn, &ts), c.handled);
      EXPECT_EQ(*regs[c.rt], c.handled ? c.value : 0x5a5a);
      EXPECT_EQ(ts.pc, c.pc);
      EXPECT_EQ(ts.klr, 0u);
      a->spill_fpu();
    }
}

TEST_F(Thread_fpu_test, IdRegisterReadWithoutTheFpuGetsItToo)
{
  EXPECT_TRUE(trap(a, vmrs(0, 7)));
  EXPECT_EQ(ts.r[7], Fpu_fake::fpsid);
  // Emulated, not run again.
  EXPECT_EQ(ts.pc, Entry_pc);
  EXPECT_EQ(owner(), a);
  EXPECT_TRUE(Fpu::is_enabled());

  // A failing condition skips it, with or without the FPU.
  a->spill_fpu();
  ts.r[7] = 0;
  EXPECT_TRUE(trap(a, (vmrs(0, 7) & 0x0fffffff), 0));  // EQ with Z clear
  EXPECT_EQ(ts.r[7], 0u);
  EXPECT_FALSE(owns(a));
}

TEST_F(Thread_fpu_test, ThreadsThatMayNotHaveTheFpuGetClassSeven)
{
  struct Case
  {
    char const *what;
    Mword state;
    bool has_buffer;
    Mword insn;
    Mword nzcv;
    Mword error_in;
    // The result has class 7 in bits 31 to 26 and the instruction's condition in bits 23 to 20: Al
    // gives 0x1de0000a, condition 1 gives 0x1d10000a. From an input of all ones, 0x1feffffa shows
    // that bits 25 and 19 to 4 are kept.
    Mword error_out;
  };
  Case const cases[] = {
    {"vCPU FPU disabled", Thread_vcpu_fpu_disabled, false, Al | Vadd, 0, 0, 0x1de0000a},
    {"vCPU FPU disabled, with a buffer", Thread_vcpu_fpu_disabled, true, Al | Vadd, 0, 0,
     0x1de0000a},
    {"alien without a buffer", Thread_alien, false, (1u << 28) | Vadd, 0, 0, 0x1d10000a},
    {"details kept", Thread_alien, false, Al | Vadd, 0, 0xffffffff, 0x1feffffa},
  };
  for (Case const &c : cases)
    {
      SCOPED_TRACE(c.what);
      // A new thread per case, since the state flag added below would carry over.
      Thread_object *t = new_placed_thread(&q);
      if (c.has_buffer)
        {
          ASSERT_TRUE(trap(t, Al | Vadd));
          t->spill_fpu();
        }
      // Another thread's registers stay where they are.
      ASSERT_TRUE(trap(b, Al | Vadd));
      switch_to(t);
      Mword const charged = q.current();
      t->state_add(c.state);
      // Built by hand because trap() clears the frame and with it error_in.
      ts = Trap_state();
      ts.pc = Entry_pc;
      ts.psr = (c.nzcv << 28) | Trap_state::Psr_mode_user;
      ts.error = c.error_in;
      EXPECT_FALSE(t->handle_fpu_trap(c.insn, &ts));
      EXPECT_EQ(ts.error, c.error_out);
      EXPECT_EQ(ts.pc, Entry_pc);
      EXPECT_EQ(q.current(), charged);
      EXPECT_EQ(t->fpu_state() != nullptr, c.has_buffer);
      EXPECT_EQ(owner(), b);
      EXPECT_FALSE(Fpu::is_enabled());
      switch_to(b);
      // b gives up the FPU so that its trap in the next round is a grant again.
      b->spill_fpu();
      Context_fake::run_as(idle);
      delete t;
    }
}

TEST_F(Thread_fpu_test, AlienWithABufferGetsTheFpu)
{
  ASSERT_TRUE(trap(a, Al | Vadd));
  a->spill_fpu();
  a->state_add(Thread_alien);
  EXPECT_TRUE(trap(a, Al | Vadd));
  EXPECT_EQ(owner(), a);
}

TEST_F(Thread_fpu_test, ExhaustedQuotaGivesClassSeven)
{
  Test_quota tight{0x100000};
  Thread_object *t = new_placed_thread(&tight);
  // One byte short of a buffer.
  Mword const filler = tight.limit() - tight.current() - (Buffer_size - 1);
  ASSERT_TRUE(tight.alloc(filler));
  Mword const charged = tight.current();

  EXPECT_FALSE(trap(t, Al | Vadd));
  EXPECT_EQ(ts.error, 0x1de0000au);
  EXPECT_EQ(tight.current(), charged);
  EXPECT_EQ(t->fpu_state(), nullptr);
  EXPECT_FALSE(owns(t));
  EXPECT_FALSE(Fpu::is_enabled());

  Context_fake::run_as(idle);
  tight.free(filler);
  delete t;
  EXPECT_EQ(tight.current(), 0u);
}

TEST_F(Thread_fpu_test, NoSlabMemoryReturnsTheCharge)
{
  Kmem_alloc *k = Kmem_alloc::allocator();
  // Takes 1 KB blocks until none is left, so the slab cannot get memory for a buffer. Output
  // printed meanwhile is captured and dropped.
  testing::internal::CaptureStdout();
  while (k->alloc(1024))
    ;
  EXPECT_FALSE(trap(a, Al | Vadd));
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(ts.error, 0x1de0000au);
  // The quota had room, so the charge had to be undone when the allocation failed.
  EXPECT_EQ(q.current(), base);
  EXPECT_EQ(a->fpu_state(), nullptr);
}

TEST_F(Thread_fpu_test, TransferFromTheRunningOwner)
{
  // b's own, older state is discarded.
  ASSERT_TRUE(trap(b, Al | Vadd));
  b->spill_fpu();
  ASSERT_TRUE(trap(a, Al | Vadd));
  Fpu_fake::regs.d[3] = 0xa3;
  Fpu::State *const moved = a->fpu_state();
  ASSERT_EQ(q.current() - base, 2 * Buffer_size);

  a->transfer_fpu(b);
  EXPECT_EQ(b->fpu_state(), moved);
  EXPECT_EQ(a->fpu_state(), nullptr);
  EXPECT_EQ(q.current() - base, Buffer_size);
  // The live registers are b's now; a runs, so the FPU is off.
  EXPECT_EQ(owner(), b);
  EXPECT_TRUE(owns(b));
  EXPECT_FALSE(owns(a));
  EXPECT_FALSE(Fpu::is_enabled());

  // a's next FPU instruction starts from zero; b's values are saved first.
  ASSERT_TRUE(trap(a, Al | Vadd));
  EXPECT_EQ(Fpu_fake::regs.d[3], 0u);
  EXPECT_EQ(b->fpu_state()->d[3], 0xa3u);
  EXPECT_EQ(q.current() - base, 2 * Buffer_size);
}

TEST_F(Thread_fpu_test, TransferToTheRunningReceiverEnablesTheFpu)
{
  ASSERT_TRUE(trap(a, Al | Vadd));
  Fpu_fake::regs.d[1] = 0xa1;
  switch_to(b);
  a->transfer_fpu(b);
  EXPECT_EQ(owner(), b);
  EXPECT_TRUE(Fpu::is_enabled());
  EXPECT_EQ(Fpu_fake::regs.d[1], 0xa1u);
  // The values stay in the registers and just the owner changes, so no save is counted.
  EXPECT_EQ(Fpu_fake::saves, 0u);
}

TEST_F(Thread_fpu_test, TransferToTheOwnerDropsItsRegisters)
{
  ASSERT_TRUE(trap(a, Al | Vadd));
  Fpu_fake::regs.d[2] = 0xa2;
  a->spill_fpu();
  ASSERT_TRUE(trap(b, Al | Vadd));
  Fpu_fake::regs.d[2] = 0xb2;

  a->transfer_fpu(b);
  // b's live values must not be saved any more, as they would overwrite the buffer just received
  // from a. So the CPU ends up without an owner.
  EXPECT_EQ(owner(), nullptr);
  EXPECT_FALSE(owns(b));
  EXPECT_FALSE(Fpu::is_enabled());
  // b gets a's saved values at its next FPU instruction.
  ASSERT_TRUE(trap(b, Al | Vadd));
  EXPECT_EQ(Fpu_fake::regs.d[2], 0xa2u);
  EXPECT_EQ(q.current() - base, Buffer_size);
}

TEST_F(Thread_fpu_test, TransferBetweenBuffersLeavesAThirdOwner)
{
  Thread_object *c = new_placed_thread(&q);
  ASSERT_TRUE(trap(a, Al | Vadd));
  a->spill_fpu();
  ASSERT_TRUE(trap(c, Al | Vadd));
  switch_to(a);

  a->transfer_fpu(b);
  EXPECT_EQ(owner(), c);
  EXPECT_TRUE(owns(c));
  EXPECT_NE(b->fpu_state(), nullptr);

  // Without any state there is nothing to move.
  a->transfer_fpu(b);
  // The transfer still replaces the receiver's state, so b loses the buffer it got a moment ago.
  EXPECT_EQ(b->fpu_state(), nullptr);
  EXPECT_EQ(q.current() - base, Context::Size + Buffer_size);

  Context_fake::run_as(idle);
  delete c;
}

TEST_F(Thread_fpu_test, TransferAcrossCpusMovesOnlyBuffers)
{
  ASSERT_TRUE(trap(a, Al | Vadd));
  Fpu_fake::regs.d[4] = 0xa4;
  Fpu::State *const moved = a->fpu_state();
  b->set_home_cpu(1);

  // Live registers may not cross.
  EXPECT_NE(panic_of([&] { a->transfer_fpu(b); }).find(": !(state() & Thread_fpu_owner)\n"),
            std::string::npos);
  // The panic cut the transfer short, so the pointers are put back by hand: the buffer at a, none
  // at b.
  a->set_fpu_state(moved);
  b->set_fpu_state(nullptr);

  a->spill_fpu();
  // Counted after the spill, which stores a's registers; the transfer itself must add no save.
  unsigned const saves = Fpu_fake::saves;
  a->transfer_fpu(b);
  EXPECT_EQ(b->fpu_state(), moved);
  EXPECT_EQ(b->fpu_state()->d[4], 0xa4u);
  EXPECT_EQ(a->fpu_state(), nullptr);
  EXPECT_EQ(owner(), nullptr);
  EXPECT_FALSE(owns(b));
  EXPECT_EQ(Fpu_fake::saves, saves);
}

} // namespace
