#include <gtest/gtest.h>

#include <vector>

#include "drq_fixture.h"
#include "kernel_stubs.h"

namespace {

using Context_fake::Test_context;
using Sent = std::vector<Ipi_fake::Sent>;

// What a request function saw when it ran.
struct Probe
{
  unsigned result = 0;
  unsigned runs = 0;
  unsigned cpu = ~0u;
  Context *target = nullptr;
  Mword target_state = 0;
  // Locks held while it ran: the target's queue and pending-state locks,
  // and the pending-list lock of the target's home CPU.
  bool queue_locked = false;
  bool state_locked = false;
  bool list_locked = false;

  static unsigned run(Drq *, Context *t, Mword arg)
  {
    auto *p = reinterpret_cast<Probe *>(arg);
    ++p->runs;
    p->cpu = current_cpu();
    p->target = t;
    p->target_state = t->state(false);
    p->queue_locked = t->drq_q().is_locked();
    p->state_locked = t->pending_state_lock().is_locked();
    p->list_locked = Context::Pending_rqq::rq.cpu(t->home_cpu()).is_locked();
    return p->result;
  }

  [[nodiscard]] Mword arg() { return reinterpret_cast<Mword>(this); }
};

class Drq_test : public Drq_fixture
{};

// With nothing but the idle loop to run, the requester waits for the answer
// on its CPU; with another context ready, it gives the CPU to that one.
TEST_F(Drq_test, RequestToRunningContextOfAnotherCpuRunsThereAndIsAnswered)
{
  for (bool other_ready : {false, true})
    {
      SCOPED_TRACE(other_ready ? "another context ready" : "only the idle loop");
      Test_context *r = make(0, 0, 5);
      Test_context *t = make(1, 1, 5);
      Test_context *o = make(2, 0, 3);
      rq(0).enqueue(r->sched());
      if (other_ready)
        {
          o->state_add(Thread_ready);
          rq(0).enqueue(o->sched());
        }
      on(r);
      Context_fake::switches.clear();
      Ipi_fake::sent.clear();

      Probe p;
      // CPU 1, running t, takes the request interrupt; then CPU 0 the one
      // of the answer, on whichever context runs there.
      auto const interrupts = [&](Context *on_cpu0) {
        on(t);
        Context::handle_request_ipi();
        on(on_cpu0);
        Context::handle_request_ipi();
      };
      Proc::on_halt = [&] {
        Proc::on_halt = nullptr;
        interrupts(r);
      };
      Context_fake::on_switch = [&](Context *from, Context *to) {
        if (from == r && to == o)
          interrupts(o);
      };

      (void)t->drq(r->own_drq(), &Probe::run, p.arg(), Drq::Wait);
      Proc::on_halt = nullptr;
      Context_fake::on_switch = nullptr;

      EXPECT_EQ(p.runs, 1u);
      EXPECT_EQ(p.cpu, 1u);
      EXPECT_EQ(p.target, t);
      EXPECT_EQ(Ipi_fake::sent, (Sent{ { Ipi::Request, 0, 1 }, { Ipi::Request, 1, 0 } }));
      EXPECT_EQ(r->state() & ~Mword(Thread_ready), 0u);
      EXPECT_FALSE(r->own_drq()->queued());
      EXPECT_TRUE(r->drq_q().empty());
      EXPECT_TRUE(t->drq_q().empty());
      if (other_ready)
        {
          // r slept until the answer: the other context ran meanwhile.
          ASSERT_GE(Context_fake::switches.size(), 1u);
          EXPECT_EQ(Context_fake::switches.front(), (Context_fake::Switch{ r, o }));
        }
      else
        EXPECT_TRUE(Context_fake::switches.empty());
      o->state_del(Thread_ready);
      rq(0).dequeue(o->sched());
      rq(0).dequeue(r->sched());
    }
}

TEST_F(Drq_test, ResultBitsOfARemoteRequest)
{
  // t runs on CPU 1 while u of higher priority has just been queued there:
  // only a reschedule bit makes CPU 1 switch to u. The record belongs to r, which does not wait: the
  // answer goes back to r's queue on CPU 0.
  struct Case
  {
    unsigned result;
    bool answered;
    bool switched;
  } const cases[] = {
    { 0, true, false },
    { Drq::Need_resched, true, true },
    { Drq::No_answer, false, false },
    { Drq::No_answer | Drq::Need_resched, false, true },
  };
  for (auto const &c : cases)
    {
      SCOPED_TRACE(c.result);
      SetUp();
      Test_context *r = make(0, 0, 5);
      Test_context *t = make(1, 1, 5);
      Test_context *u = make(2, 1, 7);
      rq(1).enqueue(u->sched());
      rq(1).set_current_sched(t->sched());

      Probe p;
      p.result = c.result;
      EXPECT_FALSE(t->drq(r->own_drq(), &Probe::run, p.arg(), Drq::No_wait));
      EXPECT_EQ(Ipi_fake::sent, (Sent{ { Ipi::Request, 0, 1 } }));
      EXPECT_EQ(t->drq_q().first(), &r->own_drq()->link);
      EXPECT_EQ(pending(1).first(), t->pending_rq());

      on(t);
      Context::handle_request_ipi();
      EXPECT_EQ(p.runs, 1u);
      EXPECT_EQ(p.cpu, 1u);
      EXPECT_TRUE(t->drq_q().empty());
      EXPECT_TRUE(pending(1).empty());
      if (c.answered)
        {
          EXPECT_EQ(Ipi_fake::sent, (Sent{ { Ipi::Request, 0, 1 }, { Ipi::Request, 1, 0 } }));
          EXPECT_EQ(r->drq_q().first(), &r->own_drq()->link);
          EXPECT_EQ(pending(0).first(), r->pending_rq());
        }
      else
        {
          EXPECT_EQ(Ipi_fake::sent.size(), 1u);
          EXPECT_FALSE(r->own_drq()->queued());
        }
      EXPECT_EQ(!Context_fake::switches.empty(), c.switched);
      if (c.switched)
        {
          EXPECT_EQ(Context_fake::switches.front(), (Context_fake::Switch{ t, u }));
        }
    }
}

TEST_F(Drq_test, RequestToContextOfThisCpuRunsAtOnce)
{
  struct Case
  {
    Drq::Wait_mode wait;
    unsigned result;
    bool target_queued;
    bool resched;
  } const cases[] = {
    { Drq::Wait, 0, true, false },
    { Drq::Wait, Drq::Need_resched, true, true },
    // A ready target whose scheduling context left the queue goes back.
    { Drq::Wait, 0, false, true },
    { Drq::No_wait, Drq::No_answer, true, false },
    { Drq::No_wait, Drq::No_answer | Drq::Need_resched, true, true },
  };
  for (auto const &c : cases)
    {
      SCOPED_TRACE(testing::Message() << c.wait << " " << c.result << " " << c.target_queued);
      SetUp();
      Test_context *r = make(0, 0, 5);
      Test_context *t = make(1, 0, 3);
      if (c.target_queued)
        rq(0).enqueue(t->sched());
      on(r);

      Probe p;
      p.result = c.result;
      // Without waiting: a record of a third context, like an IRQ's.
      Drq *const d = c.wait == Drq::Wait ? r->own_drq() : make(2, 0, 1)->own_drq();
      EXPECT_EQ(t->drq(d, &Probe::run, p.arg(), c.wait), c.resched);
      EXPECT_EQ(p.runs, 1u);
      EXPECT_EQ(p.cpu, 0u);
      EXPECT_EQ(r->state(), Mword(Thread_ready));
      EXPECT_TRUE(t->sched()->queued());
      EXPECT_TRUE(Context_fake::switches.empty());
      EXPECT_TRUE(Ipi_fake::sent.empty());
    }
}

TEST_F(Drq_test, RequestToWaitingContextRunsWhenItIsSwitchedIn)
{
  Test_context *r = make(0, 0, 5);
  Test_context *t = make(1, 1, 5);
  on(k[0]);

  Probe p;
  EXPECT_FALSE(t->drq(r->own_drq(), &Probe::run, p.arg(), Drq::No_wait));

  // CPU 1 runs its kernel context: t is marked and made to run, and runs
  // the request once switched in.
  Context_fake::on_switch = [&](Context *, Context *to) {
    if (to != t)
      return;
    EXPECT_TRUE(t->state() & Thread_drq_ready);
    EXPECT_EQ(p.runs, 0u);
    EXPECT_FALSE(t->handle_drq());
  };
  on(k[1]);
  Context::handle_request_ipi();
  EXPECT_EQ(Context_fake::switches, (std::vector<Context_fake::Switch>{ { k[1], t } }));
  EXPECT_EQ(p.runs, 1u);
  EXPECT_EQ(p.cpu, 1u);
  EXPECT_FALSE(t->state() & Thread_drq_ready);
  EXPECT_EQ(r->drq_q().first(), &r->own_drq()->link);
}

TEST_F(Drq_test, PendingListCollectsStateChangesForOneIpi)
{
  Test_context *running = make(0, 2, 5);
  Test_context *a = make(1, 2, 5);
  Test_context *b = make(2, 2, 5);
  for (Context *c : { a, b })
    c->state_del(Thread_ready);
  on(k[0]);

  a->activate();
  b->activate();
  a->activate();
  EXPECT_EQ(Ipi_fake::sent, (Sent{ { Ipi::Request, 0, 2 } }));
  EXPECT_EQ(Ipi::stat(0).sent, 1u);
  for (Context *c : { a, b })
    {
      EXPECT_FALSE(c->state() & Thread_ready);
      EXPECT_EQ(c->pending_add(), Mword(Thread_ready));
    }

  on(running);
  Context *migrating = nullptr;
  EXPECT_TRUE(pending(2).wakeup(&migrating));
  EXPECT_EQ(migrating, nullptr);
  EXPECT_TRUE(pending(2).empty());
  for (Context *c : { a, b })
    {
      EXPECT_EQ(c->state(), Mword(Thread_ready));
      EXPECT_EQ(c->pending_add(), 0u);
      EXPECT_TRUE(c->sched()->queued());
    }
  // Both at the head of priority 5, the later one first.
  EXPECT_EQ(rq(2).head(5), b->sched());
}

TEST_F(Drq_test, WokenContextPreemptsUnlessOutranked)
{
  struct Case
  {
    unsigned running;
    unsigned woken;
    int slice;  // priority of another context's running slice; -1 none
    bool resched;
  } const cases[] = {
    { 5, 5, -1, true },
    { 5, 6, -1, true },
    { 5, 4, -1, false },
    { 5, 6, 7, false },
    { 5, 6, 6, true },
  };
  for (auto const &c : cases)
    {
      SCOPED_TRACE(testing::Message() << c.running << " " << c.woken << " " << c.slice);
      SetUp();
      Test_context *running = make(0, 2, c.running);
      Test_context *woken = make(1, 2, c.woken);
      Test_context *other = make(2, 2, c.slice < 0 ? 0 : c.slice);
      rq(2).set_current_sched(c.slice < 0 ? running->sched() : other->sched());
      woken->state_del(Thread_ready);
      on(k[0]);
      woken->activate();

      on(running);
      Context *migrating = nullptr;
      EXPECT_EQ(pending(2).wakeup(&migrating), c.resched);
      EXPECT_TRUE(woken->sched()->queued());
      EXPECT_EQ(rq(2).head(c.woken), woken->sched());
    }
}

TEST_F(Drq_test, StateChangesFoldIntoThePendingMasks)
{
  Test_context *t = make(0, 1, 5);
  t->state_change(0, Thread_rcv_wait | Thread_send_wait);
  on(k[0]);

  t->xcpu_state_change(~Mword(0), Thread_timeout);
  t->xcpu_state_change(~Mword(Thread_timeout | Thread_rcv_wait), Thread_ready);
  EXPECT_EQ(t->pending_add(), Mword(Thread_ready));
  EXPECT_EQ(t->pending_del(), Mword(Thread_timeout | Thread_rcv_wait));
  EXPECT_EQ(t->state(), Mword(Thread_rcv_wait | Thread_send_wait));
  EXPECT_EQ(Ipi_fake::sent.size(), 1u);

  on(k[1]);
  Context::handle_request_ipi();
  EXPECT_EQ(t->state(), Mword(Thread_ready | Thread_send_wait));
  EXPECT_EQ(t->pending_add(), 0u);
  EXPECT_EQ(t->pending_del(), 0u);

  // At home here: changed at once.
  t->xcpu_state_change(~Mword(Thread_send_wait), Thread_cancel);
  EXPECT_EQ(t->state(), Mword(Thread_ready | Thread_cancel));
  EXPECT_TRUE(pending(1).empty());
  EXPECT_EQ(Ipi_fake::sent.size(), 1u);
}

TEST_F(Drq_test, HomeCpuOfflineTheCallerDoesTheWork)
{
  Test_context *r = make(0, 0, 5);
  Test_context *t = make(1, Offline, 5);
  t->state_change(0, Thread_rcv_wait);
  on(r);

  // A state change is applied at once.
  t->xcpu_state_change(~Mword(Thread_rcv_wait), Thread_send_wait);
  EXPECT_EQ(t->state(), Mword(Thread_send_wait));
  EXPECT_TRUE(pending(Offline).empty());

  // A request runs here, after the parked changes, with the pending list
  // of the home CPU locked but neither lock of the target.
  t->pending_add() = Thread_ready;
  Probe p;
  EXPECT_TRUE(t->drq(r->own_drq(), &Probe::run, p.arg(), Drq::Wait));
  EXPECT_EQ(p.runs, 1u);
  EXPECT_EQ(p.cpu, 0u);
  EXPECT_EQ(p.target_state, Mword(Thread_ready | Thread_send_wait));
  EXPECT_TRUE(p.list_locked);
  EXPECT_FALSE(p.queue_locked);
  EXPECT_FALSE(p.state_locked);
  EXPECT_FALSE(pending(Offline).is_locked());
  // The target's scheduling context went into its home's queue.
  EXPECT_EQ(rq(Offline).head(5), t->sched());
  EXPECT_EQ(r->state(), Mword(Thread_ready));
  EXPECT_TRUE(Ipi_fake::sent.empty());
  EXPECT_TRUE(Context_fake::switches.empty());
}

// A thread started or killed but not yet placed on a CPU: the request runs
// here, and the ready thread stays out of every queue until its placement
// queues it, or the placement would find it queued and never run it.
TEST_F(Drq_test, RequestToAContextWithoutHomeCpuQueuesItNowhere)
{
  constexpr unsigned None = Per_cpu_data::Invalid_cpu;
  new (&rq(None)) Ready_queue_fp(None);
  new (&pending(None)) Context::Pending_rqq();
  Test_context *r = make(0, 0, 5);
  Test_context *t = make(1, None, 5);
  on(r);

  Probe p;
  EXPECT_FALSE(t->drq(r->own_drq(), &Probe::run, p.arg(), Drq::Wait));
  EXPECT_EQ(p.runs, 1u);
  EXPECT_EQ(p.cpu, 0u);
  EXPECT_EQ(r->state(), Mword(Thread_ready));
  EXPECT_FALSE(t->sched()->queued());
  EXPECT_EQ(rq(None).head(5), nullptr);
}

// A context that waits for a grace period is moved meanwhile; the grace
// period ends on its old CPU, which wakes it through the new CPU: only a
// CPU itself touches its ready queue.
TEST_F(Drq_test, AGracePeriodEndingOnTheOldCpuWakesThroughTheNewOne)
{
  Test_context *t = make(0, 1, 5);
  t->state_change(0, Thread_lock_wait);
  on(k[0]);
  EXPECT_TRUE(Context::rcu_unblock(t->rcu_item()));
  EXPECT_FALSE(t->sched()->queued());
  EXPECT_EQ(pending(1).first(), t->pending_rq());
  EXPECT_EQ(Ipi_fake::sent, (Sent{ { Ipi::Request, 0, 1 } }));

  on(k[1]);
  Context::handle_request_ipi();
  EXPECT_EQ(t->state(), Mword(Thread_ready));
  EXPECT_EQ(rq(1).head(5), t->sched());
}

TEST_F(Drq_test, LocksAreFreeWhileTheTargetCpuRunsARequest)
{
  Test_context *t = make(0, 1, 5);
  Test_context *r = make(1, 0, 5);
  on(k[0]);
  Probe p;
  p.result = Drq::No_answer;
  EXPECT_FALSE(t->drq(r->own_drq(), &Probe::run, p.arg(), Drq::No_wait));
  EXPECT_FALSE(t->drq_q().is_locked());
  EXPECT_FALSE(pending(1).is_locked());

  on(t);
  Context::handle_request_ipi();
  EXPECT_EQ(p.runs, 1u);
  EXPECT_FALSE(p.list_locked);
  EXPECT_FALSE(p.queue_locked);
  EXPECT_FALSE(p.state_locked);
}

TEST_F(Drq_test, MigrationWorkOnThePendingList)
{
  Test_context *running = make(0, 1, 5);
  Test_context *leaving = make(1, 1, 5);
  Test_context *arrived = make(2, 1, 5);
  Migration *const m = reinterpret_cast<Migration *>(0x1000);
  running->set_migration(m);
  leaving->set_migration(m);
  arrived->state_add(Thread_finish_migration);
  on(k[0]);
  for (Context *c : { running, leaving, arrived })
    Context::Pending_rqq::enqueue(c);
  EXPECT_EQ(Ipi_fake::sent.size(), 1u);

  on(running);
  Context *migrating = nullptr;
  (void)pending(1).wakeup(&migrating);
  EXPECT_EQ(migrating, running);
  EXPECT_EQ(running->initiated, 0u);
  EXPECT_EQ(leaving->initiated, 1u);
  EXPECT_EQ(arrived->migrations, 1u);
  EXPECT_FALSE(arrived->state() & Thread_finish_migration);
}

TEST_F(Drq_test, KernelContextRunsRequestsOfItsCpu)
{
  Test_context *x = make(0, 0, 5);
  rq(0).enqueue(x->sched());
  on(x);

  struct Seen
  {
    Context *src = nullptr;
    Context *target = nullptr;
    bool queued = true;
  };
  static Seen seen;
  seen = {};
  auto const f = [](Drq *d, Context *t, Mword) -> unsigned {
    seen.src = d ? static_cast<Kernel_drq *>(d)->src : nullptr;
    seen.target = t;
    seen.queued = d && d->queued();
    return Drq::Need_resched | Drq::No_answer;
  };

  Context_fake::on_switch = [&](Context *, Context *to) {
    if (to == k[0])
      {
        EXPECT_TRUE(k[0]->handle_drq());
      }
  };
  EXPECT_FALSE(x->kernel_context_drq(f, 0));
  EXPECT_EQ(Context_fake::switches, (std::vector<Context_fake::Switch>{ { x, k[0] } }));
  EXPECT_EQ(seen.src, x);
  EXPECT_EQ(seen.target, k[0]);
  EXPECT_FALSE(seen.queued);
  EXPECT_EQ(rq(0).current_sched(), k[0]->sched());

  // The kernel context itself calls the function directly.
  seen = {};
  Context_fake::switches.clear();
  on(k[0]);
  EXPECT_TRUE(k[0]->kernel_context_drq(f, 0));
  EXPECT_EQ(seen.src, nullptr);
  EXPECT_EQ(seen.target, k[0]);
  EXPECT_TRUE(Context_fake::switches.empty());
}

TEST_F(Drq_test, RequestInterruptDuringScheduleRequeuesTheRunningContext)
{
  Test_context *running = make(0, 1, 5);
  Test_context *woken = make(1, 1, 9);
  woken->state_del(Thread_ready);
  on(k[0]);
  woken->activate();

  on(running);
  rq(1).schedule_in_progress = running;
  Context::handle_request_ipi();
  rq(1).schedule_in_progress = nullptr;
  EXPECT_TRUE(Context_fake::switches.empty());
  EXPECT_TRUE(running->sched()->queued());
  EXPECT_TRUE(woken->sched()->queued());
}

TEST_F(Drq_test, MisuseStops)
{
  Test_context *r = make(0, 0, 5);
  Test_context *t = make(1, 1, 5);
  on(r);
  Probe p;

  Proc::Status const s = t->drq_q().lock();
  t->drq_q().enqueue(&r->own_drq()->link);
  t->drq_q().unlock(s);
  EXPECT_KERNEL_DEATH((void)t->drq(r->own_drq(), &Probe::run, p.arg(), Drq::Wait), "!drq->queued\\(\\)");

  Drq other;
  r->state_add(Thread_drq_wait);
  EXPECT_KERNEL_DEATH((void)t->drq(&other, &Probe::run, p.arg(), Drq::Wait), "Thread_drq_wait");

  Proc::sti();
  EXPECT_KERNEL_DEATH((void)t->enqueue_drq(&other), "cpu_lock.test\\(\\)");
}

}
