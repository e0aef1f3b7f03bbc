/*
 * Checks how raw IPC timeout words become deadlines, then follows one thread's timeout from arming
 * to expiry or dequeue. The fixture puts a waiter and a running thread on CPU 0 and a third thread
 * on CPU 1. A test arms the timeout as the waiter, then moves the fake clock and runs CPU 0's
 * timeout queue, or dequeues through the waiter. The timeout lives in raw block memory, so tests
 * end it with an explicit destructor call.
 */
#include <gtest/gtest.h>

#include <new>
#include <string>
#include <vector>

#include "ipc_timeout.h"
#include "kernel_stubs.h"
#include "sched_fixture.h"

namespace {

TEST(Ipc_deadline, TimeoutWords)
{
  Unsigned64 const now = 5000;
  Qk::Utcb u{};
  // Absolute timeouts read two neighbouring br words, low word first: 0x9000 and 0x1 make
  // 0x100009000. The words not set here stay zero, which makes index 0 a deadline of 0.
  u.br[2] = 0x9000;
  u.br[3] = 0x1;
  u.br[56] = 0x1234;
  u.br[57] = 0x2;

  using D = Ipc_deadline;
  // Without bit 15 a word is relative: the low ten bits, shifted left by the five-bit exponent
  // above them, are added to now. 0x0401 has mantissa 1 and exponent 1, hence now + 2. With bit 15
  // the low six bits index br and now plays no part: 0x8038 picks index 56.
  struct Case
  {
    Unsigned16 raw;
    D expect;
  } const cases[] = {
    { 0x0000, { D::Forever, 0 } },
    { 0x0400, { D::No_wait, 0 } },
    { 0x0800, { D::No_wait, 0 } },  // mantissa 0 with any exponent
    { 0x7c00, { D::No_wait, 0 } },
    { 0x0001, { D::At, now + 1 } },
    { 0x0401, { D::At, now + 2 } },
    { 0x03ff, { D::At, now + 1023 } },
    { 0x7fff, { D::At, now + (Unsigned64(1023) << 31) } },
    { 0x8002, { D::At, 0x100009000ull } },
    { 0x8038, { D::At, 0x200001234ull } },
    { 0x8039, { D::At, 0x200001234ull } },  // index clamped to 56
    { 0x803f, { D::At, 0x200001234ull } },
    { 0x8000, { D::No_wait, 0 } },          // a deadline of 0
  };
  for (auto const &c : cases)
    EXPECT_EQ(D::of(Qk::Timeout{ c.raw }, now, &u), c.expect) << std::hex << c.raw;
}

class Ipc_timeout_test : public Sched_fixture
{
protected:
  void SetUp() override
  {
    Sched_fixture::SetUp();
    // The hook is static, so one left by another test would hide the panic expected without a
    // hook.
    Ipc_timeout::remote_dequeue = nullptr;
    waiter = blocks.make(0, 0, 10);
    running = blocks.make(1, 0, 5);
    other_cpu = blocks.make(2, 1, 5);
    Context_fake::run_as(waiter);
  }

  void TearDown() override
  {
    Ipc_timeout::remote_dequeue = nullptr;
    Sched_fixture::TearDown();
  }

  // The timeout in the waiter's operation frame on its kernel stack.
  Ipc_timeout *make_timeout()
  { return new (blocks.mem[0] + Context::Size / 2 + 64) Ipc_timeout(); }

  // The waiter armed t and went to sleep in state st; running runs now.
  void sleep_in(Ipc_timeout *t, Mword st, Unsigned64 deadline = 1000)
  {
    // Arming comes first, while the waiter is still current. The zero mask then drops the old
    // state bits, so the state is exactly st.
    t->arm(deadline);
    waiter->state_change(0, st);
    Context_fake::run_as(running);
  }

  Context_fake::Blocks<3> blocks;
  Context_fake::Test_context *waiter, *running, *other_cpu;
};

TEST_F(Ipc_timeout_test, ArmQueuesOnTheOwnersCpu)
{
  Ipc_timeout *t = make_timeout();
  EXPECT_EQ(t->owner(), waiter);
  t->arm(1000);
  EXPECT_TRUE(t->is_set());
  EXPECT_EQ(t->wakeup(), 1000u);
  EXPECT_EQ(waiter->armed_timeout(), t);
  EXPECT_EQ(Timeout_q::timeout_q.cpu(0).first(Timeout_q::list_index(1000)), t);

  // Arming twice must panic. Without a panic the lambda returns an empty string and the search
  // below fails.
  std::string const again = [&] {
    try
      {
        t->arm(2000);
      }
    catch (Kernel_panic const &e)
      {
        return std::string(e.what());
      }
    return std::string();
  }();
  EXPECT_NE(again.find("!_timeout"), std::string::npos) << again;

  t->~Ipc_timeout();
  EXPECT_EQ(waiter->armed_timeout(), nullptr);
  EXPECT_EQ(Timeout_q::timeout_q.cpu(0).first(Timeout_q::list_index(1000)), nullptr);
}

TEST_F(Ipc_timeout_test, ExpiryWakesAWaiterThatPreemptsALowerPriority)
{
  Ipc_timeout *t = make_timeout();
  sleep_in(t, Thread_rcv_wait);
  // The clock equals the deadline, so a timeout is due as soon as its time is reached, not one
  // step later.
  Console_fakes::clock = 1000;
  EXPECT_TRUE(Timeout_q::timeout_q.cpu(0).do_timeouts());
  EXPECT_EQ(waiter->state(), Thread_rcv_wait | Thread_timeout | Thread_ready);
  EXPECT_EQ(rq().next_to_run(), waiter->sched());
  // Fired, but still the owner's until the operation ends.
  EXPECT_FALSE(t->is_set());
  EXPECT_EQ(waiter->armed_timeout(), t);
  t->~Ipc_timeout();
  EXPECT_EQ(waiter->armed_timeout(), nullptr);
}

TEST_F(Ipc_timeout_test, ExpiryBehindAHigherPriorityOnlyQueues)
{
  // The waiter has priority 10. With a time slice set, the slice's priority is the one compared:
  // running 5 under a slice of 20 gives no preemption.
  struct Case
  {
    unsigned running_prio;
    unsigned slice_prio;  // 0: no time slice
    bool preempt;
  } const cases[] = {
    { 5, 0, true },
    { 10, 0, true },  // equal priority preempts
    { 11, 0, false },
    { 5, 20, false },
    { 5, 10, true },
  };
  for (auto const &c : cases)
    {
      reset_queues(0);
      Context_fake::run_as(waiter);
      running = blocks.make(1, 0, c.running_prio);
      Context_fake::Test_context *slice = blocks.make(2, 0, c.slice_prio);
      if (c.slice_prio)
        rq().set_current_sched(slice->sched());
      Ipc_timeout *t = make_timeout();
      sleep_in(t, Thread_send_wait);
      // The clock grows from round to round while the deadline stays 1000, so it is due each time.
      Console_fakes::clock += 1000;
      EXPECT_EQ(Timeout_q::timeout_q.cpu(0).do_timeouts(), c.preempt)
        << c.running_prio << " " << c.slice_prio;
      EXPECT_TRUE(waiter->state() & Thread_timeout);
      EXPECT_TRUE(waiter->sched()->queued());
      Context_fake::run_as(waiter);
      t->~Ipc_timeout();
    }
}

TEST_F(Ipc_timeout_test, ExpiryLeavesACommittedOrIdleOwnerAlone)
{
  // With a transfer bit set, even beside Thread_rcv_wait, or with no state bits at all, expiry
  // must neither wake nor mark the owner.
  for (Mword st : { Mword(Thread_rcv_wait | Thread_rcv_in_progress),
                    Mword(Thread_transfer_in_progress), Mword(0) })
    {
      reset_queues(0);
      Context_fake::run_as(waiter);
      Ipc_timeout *t = make_timeout();
      sleep_in(t, st);
      Console_fakes::clock += 1000;
      EXPECT_FALSE(Timeout_q::timeout_q.cpu(0).do_timeouts()) << st;
      EXPECT_EQ(waiter->state(), st);
      EXPECT_FALSE(waiter->sched()->queued());
      Context_fake::run_as(waiter);
      t->~Ipc_timeout();
    }
}

std::vector<std::pair<Ipc_timeout *, unsigned>> remote_calls;

TEST_F(Ipc_timeout_test, APartnersTimeoutIsDequeuedOnItsOwnCpu)
{
  Ipc_timeout *t = make_timeout();
  sleep_in(t, Thread_rcv_wait);

  // The partner's sender on the same CPU dequeues it directly.
  Ipc_timeout::dequeue_armed(waiter);
  EXPECT_FALSE(t->is_set());
  EXPECT_EQ(waiter->armed_timeout(), nullptr);

  // From another CPU it goes through the cross-CPU hook to CPU 0.
  Context_fake::run_as(waiter);
  t->arm(2000);
  Context_fake::run_as(other_cpu);
  std::string const no_hook = [&] {
    try
      {
        Ipc_timeout::dequeue_armed(waiter);
      }
    catch (Kernel_panic const &e)
      {
        return std::string(e.what());
      }
    return std::string();
  }();
  EXPECT_NE(no_hook.find("without cross-CPU requests"), std::string::npos) << no_hook;
  // The panic comes before the timeout is touched, so the next attempt still finds it armed.
  EXPECT_TRUE(t->is_set());

  remote_calls.clear();
  // Plays the request's handling on the target CPU: the dequeue runs as the owner, and the
  // caller's context is put back afterwards.
  Ipc_timeout::remote_dequeue = [](Ipc_timeout *x, unsigned cpu) {
    remote_calls.push_back({ x, cpu });
    Context *back = current();
    Context_fake::run_as(x->owner());
    x->dequeue();
    Context_fake::run_as(back);
  };
  Ipc_timeout::dequeue_armed(waiter);
  ASSERT_EQ(remote_calls.size(), 1u);
  EXPECT_EQ(remote_calls[0], std::make_pair(t, 0u));
  EXPECT_FALSE(t->is_set());
  EXPECT_EQ(waiter->armed_timeout(), nullptr);

  Context_fake::run_as(waiter);
  t->~Ipc_timeout();
}

}
