/*
 * Tests the kernel semaphore with three fake threads and a fake interrupt chip, all on one real
 * stack. When a down blocks, the switch hook runs the next step of a script inside that blocked
 * call, and the down goes on once the step returns. A step may call down itself, so several
 * waiting threads are several nested calls, which finish in reverse order. Hits, cancels and
 * timeouts are played by the innermost step.
 */
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "boot_alloc.h"
#include "console_fakes.h"
#include "factory.h"
#include "irq_chip_soft.h"
#include "irq_object_fakes.h"
#include "kmem_slab.h"
#include "kobject_hooks_fake.h"
#include "ksemaphore.h"
#include "sched_fixture.h"
#include "task_fixture.h"

namespace {

using Calls = std::vector<std::string>;

constexpr unsigned Pin = 3;
// Receive timeouts as handed over in r3. With 0 a down waits without limit; with 0x400 it fails at
// once if nothing is counted.
constexpr Mword Forever = 0;
constexpr Mword No_wait = 0x400;

// The thread on whose behalf the semaphore is being called. It is global because the hook that
// reads it takes no argument.
Fake_irq_thread *invoking;

Irq_thread *current_fake() { return invoking; }

class Semaphore_test : public Sched_fixture
{
protected:
  void SetUp() override
  {
    Sched_fixture::SetUp();
    Irq_object_fakes::ensure_sw_chip();
    Boot_alloc::kernel = Boot_alloc();
    chip.emplace(8);
    Kobject_hooks_fake::reset();
    saved_current = Irq_thread::current;
    Irq_thread::current = current_fake;

    // The kernel context has priority 0, below all three threads, so whatever it wakes outranks
    // it.
    k = blocks.make(0, 0, 0);
    rq().enqueue(k->sched());
    Context::set_kernel_context(0, k);
    Context_fake::run_as(k);
    for (unsigned i = 0; i < 3; ++i)
      {
        // Two equal priorities above a lower one: the tests take threads 0 and 1 for priority
        // order and threads 1 and 2 for arrival order.
        static unsigned const prio[] = { 10, 20, 20 };
        threads[i].ctx = blocks.make(i + 1, 0, prio[i]);
      }
    // The script: what runs when a blocked thread switches away.
    Context_fake::on_switch = [this](Context *, Context *to) {
      if (script.empty())
        {
          if (observer)
            observer(to);
          return;
        }
      // The step is copied and removed before it runs. If it blocks, it enters this hook again and
      // must find the following step at the front.
      auto step = script.front();
      script.pop_front();
      step();
    };

    Qk::Err err = Qk::QK_EOK;
    sem = static_cast<Semaphore *>(
      Factory::create_fn(Qk::Proto_semaphore)(&quota, nullptr, qk_msgtag_t(), &utcb, &err));
    ASSERT_TRUE(sem);
  }

  void TearDown() override
  {
    // The semaphore lives in slab memory, so it has to be deleted before the slabs are reaped.
    delete sem;
    Irq_thread::current = saved_current;
    Kmem_slab::reap_all(true);
    Sched_fixture::TearDown();
  }

  // A down by t with the receive timeout; the result tag.
  qk_msgtag_t down(Fake_irq_thread &t, Mword timeout, Mword rights = 3)
  {
    // Downs nest, so the outer thread and the fake stack pointer are put back at the end. The
    // running context is not, which is why steps that hit first call run_as(k).
    Fake_irq_thread *const prev = invoking;
    Address const sp = Fake_stack::sp;
    invoking = &t;
    Context_fake::run_as(t.ctx);
    Trap_state f{};
    f.r[0] = qk_msgtag_t(Qk::Proto_semaphore, 1, 0, 0).raw;
    f.r[3] = timeout;
    // Carries just the operation word. The error code of a failed down goes to t.utcb, where the
    // tests look for it.
    Qk::Utcb u{};
    u.mr[0] = 0;
    sem->invoke(3, rights, &f, &u);
    invoking = prev;
    Fake_stack::sp = sp;
    return qk_msgtag_t(f.r[0]);
  }

  // A send-only trigger, as the invocation would run it.
  void trigger()
  {
    Trap_state f{};
    f.r[0] = qk_msgtag_t(-1, 0, 0, 0).raw;
    Qk::Utcb u{};
    // Destination 1 means send only, so the input tag has to come back unchanged.
    sem->invoke(1, 3, &f, &u);
    EXPECT_EQ(f.r[0], qk_msgtag_t(-1, 0, 0, 0).raw);
  }

  qk_msgtag_t op(int label, unsigned words, Mword mr0, Mword dst = 3, Mword rights = 3)
  {
    Trap_state f{};
    f.r[0] = qk_msgtag_t(label, words, 0, 0).raw;
    utcb.mr[0] = mr0;
    sem->invoke(dst, rights, &f, &utcb);
    return qk_msgtag_t(f.r[0]);
  }

  [[nodiscard]] static bool blocked(Fake_irq_thread const &t)
  {
    // Both parts count: a thread that was released is ready again, and one that never blocked is
    // in no wait queue.
    return !(t.ctx->state(false) & Thread_ready) && t.wait_queue();
  }

  // Block 0 is the kernel context; thread i uses block i + 1.
  Context_fake::Blocks<4> blocks;
  Context *k = nullptr;
  Fake_irq_thread threads[3];   // priorities 10, 20, 20
  std::deque<std::function<void()>> script;
  // Sees the switches once the script has run out.
  std::function<void(Context *to)> observer;
  std::optional<Fake_chip> chip;
  Test_quota quota{0x10000};
  Semaphore *sem = nullptr;
  Qk::Utcb utcb{};
  Irq_thread *(*saved_current)();
};

TEST_F(Semaphore_test, CreationDefaults)
{
  EXPECT_EQ(sem->chip(), Irq_chip_soft::sw_chip());
  EXPECT_EQ(sem->count(), 0);
  EXPECT_TRUE(sem->edge());
  EXPECT_TRUE(sem->unmasked());
  EXPECT_FALSE(sem->has_waiters());
  EXPECT_EQ(quota.current(), Irq::Slab_elem);
  EXPECT_EQ(kobject_cast<Irq>(sem), static_cast<Irq *>(sem));

  // One byte less than the semaphore is charged. The creation must fail with error 12 and leave
  // the quota at 0.
  Test_quota small(Irq::Slab_elem - 1);
  Qk::Err err = Qk::QK_EOK;
  EXPECT_EQ(Factory::create_fn(Qk::Proto_semaphore)(&small, nullptr, qk_msgtag_t(), &utcb, &err),
            nullptr);
  EXPECT_EQ(err, 12);
  EXPECT_EQ(small.current(), 0u);
}

TEST_F(Semaphore_test, CountedTriggersAreTakenWithoutWaiting)
{
  Fake_irq_thread &t = threads[0];
  for (int i = 0; i < 3; ++i)
    trigger();
  EXPECT_EQ(sem->count(), 3);
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(down(t, No_wait).raw, 0u);
  EXPECT_EQ(sem->count(), 0);
  // No switch was recorded, so every down took its count without blocking.
  EXPECT_TRUE(Context_fake::switches.empty());

  // Nothing left: the down times out at once and leaves no trace.
  qk_msgtag_t const r = down(t, No_wait);
  EXPECT_EQ(r.raw, 0x8000u);
  EXPECT_EQ(t.utcb.error, 3u);
  EXPECT_FALSE(sem->has_waiters());
  // Of these three bits only ready may remain; a leftover wait or timeout bit would disturb the
  // thread's next wait.
  EXPECT_EQ(t.ctx->state() & (Thread_rcv_wait | Thread_timeout | Thread_ready), Mword(Thread_ready));
  EXPECT_FALSE(t.sem_wait);

  // An absolute deadline that has passed, and a zero mantissa, likewise.
  Console_fakes::clock = 100;
  // The two words form the deadline 50, which is already past with the clock at 100.
  t.utcb.br[4] = 50;
  t.utcb.br[5] = 0;
  for (Mword to : { Mword(0x8004), Mword(0x1400) })
    {
      t.utcb.error = 0;
      EXPECT_EQ(down(t, to).raw, 0x8000u);
      EXPECT_EQ(t.utcb.error, 3u);
    }
  EXPECT_TRUE(Context_fake::switches.empty());
}

TEST_F(Semaphore_test, AHitWakesTheHighestPriorityWaiterFirst)
{
  Fake_irq_thread &low = threads[0];
  Fake_irq_thread &high = threads[1];
  // Starts as a value no down returns here, so a step that never ran cannot pass for success.
  qk_msgtag_t r_high{0xffff};
  bool order_ok = false;
  // low blocks first and runs this step; high then blocks inside it and runs the next one, where
  // both are waiting. high's down returns first, then low's.
  script.push_back([&] {
    r_high = down(high, Forever);
  });
  script.push_back([&] {
    // Both wait now.
    ASSERT_TRUE(blocked(low));
    ASSERT_TRUE(blocked(high));
    EXPECT_TRUE(low.sem_wait);
    Context_fake::run_as(k);
    sem->hit();
    // Taken between the two hits, the one moment when exactly one waiter has been released.
    order_ok = (high.ctx->state(false) & Thread_ready) && blocked(low);
    sem->hit();
  });
  EXPECT_EQ(down(low, Forever).raw, 0u);
  EXPECT_TRUE(order_ok);
  EXPECT_EQ(r_high.raw, 0u);
  EXPECT_FALSE(sem->has_waiters());
  EXPECT_EQ(sem->count(), 0);
  EXPECT_FALSE(low.ctx->state() & Thread_rcv_wait);
  EXPECT_FALSE(low.sem_wait);
}

TEST_F(Semaphore_test, EqualPrioritiesWakeInArrivalOrder)
{
  Fake_irq_thread &first = threads[1];
  Fake_irq_thread &second = threads[2];
  bool first_woken = false;
  script.push_back([&] { (void)down(second, Forever); });
  script.push_back([&] {
    Context_fake::run_as(k);
    sem->hit();
    first_woken = (first.ctx->state(false) & Thread_ready) && blocked(second);
    sem->hit();
  });
  EXPECT_EQ(down(first, Forever).raw, 0u);
  EXPECT_TRUE(first_woken);
}

TEST_F(Semaphore_test, CancelAndTimeoutLeaveTheQueueUnlessAHitWasFirst)
{
  Fake_irq_thread &t = threads[0];
  struct Case
  {
    Mword bits;
    bool hit_first;
    Mword answer;
    Mword error;
  };
  Case const cases[] = {
    { Thread_cancel, false, 0x8000, 7 },
    { Thread_timeout, false, 0x8000, 3 },
    { Thread_timeout, true, 0, 0 },
  };
  for (Case const &c : cases)
    {
      SCOPED_TRACE(c.bits);
      script.push_back([&] {
        ASSERT_TRUE(blocked(t));
        Context_fake::run_as(k);
        if (c.hit_first)
          sem->hit();
        // Plays the outside event: it sets the reason and makes the thread ready. When a hit came
        // before it, the down must succeed despite the timeout bit, or that hit would be lost.
        t.ctx->state_add(c.bits | Thread_ready);
      });
      EXPECT_EQ(down(t, Forever).raw, c.answer);
      // The error word is not reset between cases. The last case expects 0 after the one before
      // left 3, so the down has to write it on success too.
      EXPECT_EQ(t.utcb.error, c.error);
      EXPECT_FALSE(sem->has_waiters());
      EXPECT_EQ(sem->count(), 0);
      EXPECT_FALSE(t.ctx->state() & (Thread_rcv_wait | Thread_cancel | Thread_timeout));
    }
}

TEST_F(Semaphore_test, EdgeModeMasksWhileTwoHitsAreUntaken)
{
  // Set before the attach, which takes the mode from the chip. The level test leaves it out and
  // finds edge() false.
  chip->edge_pin = Pin;
  ASSERT_TRUE(chip->attach(sem, Pin));
  EXPECT_EQ(chip->take(), (Calls{ "unmask 3" }));
  EXPECT_TRUE(sem->edge());

  // The first hit raises the count to 1 and leaves the pin open; the second raises it to 2 and
  // closes it. take() also empties the log, so each check sees just the new calls.
  sem->hit();
  EXPECT_EQ(chip->take(), (Calls{ "ack 3" }));
  sem->hit();
  EXPECT_EQ(chip->take(), (Calls{ "mask_and_ack 3" }));
  EXPECT_FALSE(sem->unmasked());

  // From 2 to 1: unmasked again; from 1 to 0: nothing at the pin.
  EXPECT_EQ(down(threads[0], No_wait).raw, 0u);
  EXPECT_EQ(chip->take(), (Calls{ "unmask 3" }));
  EXPECT_TRUE(sem->unmasked());
  EXPECT_EQ(down(threads[0], No_wait).raw, 0u);
  EXPECT_TRUE(chip->take().empty());
}

TEST_F(Semaphore_test, LevelModeMasksEveryHitUntilAnUnmaskFindsNothingCounted)
{
  ASSERT_TRUE(chip->attach(sem, Pin));
  EXPECT_FALSE(sem->edge());
  EXPECT_EQ(chip->take(), (Calls{ "unmask 3" }));

  sem->hit();
  sem->hit();
  // The first hit closes the pin; the second finds it closed and merely acknowledges.
  EXPECT_EQ(chip->take(), (Calls{ "mask_and_ack 3", "ack 3" }));

  // With two hits still counted the request does nothing at the pin, and it is not remembered: the
  // two downs below bring the count to 0 without opening it.
  EXPECT_EQ(op(-1, 1, 0, 1).raw, qk_msgtag_t(-1, 1, 0, 0).raw);
  EXPECT_TRUE(chip->take().empty());
  EXPECT_FALSE(sem->unmasked());

  EXPECT_EQ(down(threads[0], No_wait).raw, 0u);
  EXPECT_EQ(down(threads[0], No_wait).raw, 0u);
  EXPECT_TRUE(chip->take().empty());
  (void)op(-1, 1, 4, 1);
  EXPECT_EQ(chip->take(), (Calls{ "unmask 3" }));
  EXPECT_TRUE(sem->unmasked());
}

TEST_F(Semaphore_test, DestroyReleasesEveryWaiterWithErrorFour)
{
  Fake_irq_thread &low = threads[0];
  Fake_irq_thread &high = threads[1];
  qk_msgtag_t r_high{0xffff};
  bool high_first = false;
  script.push_back([&] { r_high = down(high, Forever); });
  script.push_back([&] {
    Context_fake::run_as(k);
    // The first release preempts in favour of the higher priority, while
    // the other waiter is not yet released.
    observer = [&](Context *to) {
      high_first = to == high.ctx && high.utcb.error == 4 && low.utcb.error == 0;
    };
    Reap_list reap;
    // Begins the deletion and releases the waiters but does not free the object, which is still
    // used below and deleted in TearDown.
    sem->destroy(reap);
  });
  EXPECT_EQ(down(low, Forever).raw, 0x8000u);
  EXPECT_EQ(r_high.raw, 0x8000u);
  EXPECT_EQ(low.utcb.error, 4u);
  EXPECT_EQ(high.utcb.error, 4u);
  EXPECT_TRUE(high_first);
  EXPECT_FALSE(sem->has_waiters());

  // Once deletion has begun a down fails at once, even with a count left.
  observer = nullptr;
  // Leaves a count of 1 that neither down may take, as the last check confirms.
  trigger();
  for (Mword timeout : { Forever, No_wait })
    {
      SCOPED_TRACE(timeout);
      low.utcb.error = 0;
      EXPECT_EQ(down(low, timeout).raw, 0x8000u);
      EXPECT_EQ(low.utcb.error, 4u);
    }
  EXPECT_EQ(sem->count(), 1);
}

TEST_F(Semaphore_test, ProtocolErrorsAndTheReceivePhaseOfTheIrqProtocol)
{
  struct Case
  {
    int label;
    unsigned words;
    Mword mr0;
    Mword rights;
    int answer;
  };
  // The word count is checked before the label: -7 without words gives -22, and with one word -39.
  // The last case is a valid down that lacks the control right.
  Case const cases[] = {
    { -20, 0, 0, 3, -22 },
    { -7, 0, 0, 3, -22 },
    { -7, 1, 0, 3, -39 },
    { -20, 1, 1, 3, -38 },
    { -1, 1, 7, 3, -38 },
    { -20, 1, 0, 1, -1 },
  };
  invoking = &threads[0];
  for (Case const &c : cases)
    {
      SCOPED_TRACE(c.label);
      EXPECT_EQ(op(c.label, c.words, c.mr0, 3, c.rights).raw, qk_msgtag_t(c.answer, 0, 0, 0).raw);
    }
  invoking = nullptr;
  // Refused requests are answered directly and never reach the receive phase.
  EXPECT_EQ(Kobject_hooks_fake::state.receives, 0u);

  // A trigger with a receive phase goes on to an ordinary receive.
  (void)op(-1, 0, 0, 3);
  (void)op(-1, 1, 2, 2 | 1 | 4);
  EXPECT_EQ(Kobject_hooks_fake::state.receives, 2u);
  // The second call added 4 to its destination, which asks for a wait open to any sender.
  EXPECT_TRUE(Kobject_hooks_fake::state.last_receive.open_wait);
  EXPECT_EQ(sem->count(), 2);

  // A send-only caller sees only results with the error flag.
  EXPECT_EQ(op(-20, 1, 1, 1).raw, qk_msgtag_t(-20, 1, 0, 0).raw);
}

} // namespace
