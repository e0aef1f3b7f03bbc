#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "arm/cpu.h"
#include "ipi_fake.h"
#include "kernel_stubs.h"
#include "mem_space.h"
#include "mmu.h"
#include "page_dir_fake.h"
#include "sched_fixture.h"

namespace {

using Context_fake::Switch;
using Context_fake::Test_context;
using Sw = std::vector<Switch>;

class Context_test : public Sched_fixture
{
protected:
  void SetUp() override
  {
    Sched_fixture::SetUp();
    r = blocks.make(0);
    a = blocks.make(1);
    b = blocks.make(2);
    Context_fake::run_as(r);
  }

  static void set_prio(Context *c, unsigned prio)
  {
    Mword const param[4] = { 0, 0, prio, 0 };
    c->sched_context()->set(param);
  }

  Context_fake::Blocks<4> blocks;
  Test_context *r, *a, *b;
};

TEST_F(Context_test, CurrentIsTheBlockOfTheStackPointer)
{
  Fake_stack::sp = reinterpret_cast<Address>(a) + Context::Size - 4;
  EXPECT_EQ(current(), a);
  Fake_stack::sp = reinterpret_cast<Address>(a) + 0x100;
  EXPECT_EQ(current(), a);
  EXPECT_EQ(Context::of(a->sched_context()), a);

  // A new context: its own scheduling context, its own helper, no home,
  // the stack below the return frame, no exception continuation.
  auto *n = new (blocks.mem[3]) Test_context();
  EXPECT_EQ(n->sched(), n->sched_context());
  EXPECT_EQ(n->helper(), n);
  EXPECT_EQ(n->home_cpu(), 16u);
  EXPECT_EQ(n->running_under_lock(), 0u);
  EXPECT_EQ(n->exc_cont_ip(), 0xffffffffu);
  EXPECT_EQ(reinterpret_cast<Address>(n->kernel_sp()),
            reinterpret_cast<Address>(n) + Context::Size - 18 * 4);
  EXPECT_EQ(reinterpret_cast<Address>(&n->regs()->r[0]),
            reinterpret_cast<Address>(n) + Context::Size - 18 * 4);
}

TEST_F(Context_test, SwitchRunsTheTargetAndRequeuesTheCaller)
{
  a->set_helper(b);
  a->set_cpu(1);
  EXPECT_EQ(r->switch_exec_locked(a, Context::Not_helping), Context::Switch_ok);
  EXPECT_EQ(Context_fake::switches, (Sw{ { r, a } }));
  EXPECT_EQ(a->helper(), a);
  EXPECT_EQ(a->cpu(), 0u);
  EXPECT_TRUE(r->sched()->queued());
  EXPECT_EQ(rq().next_to_run(), r->sched());

  // Helping ignored: the helper stays. A caller without budget, or blocked,
  // is not queued.
  rq().dequeue(r->sched());
  b->set_helper(a);
  r->sched()->set_left(0);
  EXPECT_EQ(r->switch_exec_locked(b, Context::Ignore_helping), Context::Switch_ok);
  EXPECT_EQ(b->helper(), a);
  EXPECT_FALSE(r->sched()->queued());
  r->sched()->set_left(10);
  r->state_del(Thread_ready_mask);
  EXPECT_EQ(r->switch_exec_locked(b, Context::Ignore_helping), Context::Switch_resched);
  EXPECT_FALSE(r->sched()->queued());
}

// A request queued to r that counts its runs and returns its result
// without an answer.
struct Counted_request
{
  unsigned runs = 0;
  Context *target = nullptr;
  unsigned result = 0;

  static unsigned run(Drq *, Context *t, Mword arg)
  {
    auto *self = reinterpret_cast<Counted_request *>(arg);
    ++self->runs;
    EXPECT_EQ(t, self->target);
    return self->result | Drq::No_answer;
  }
};

TEST_F(Context_test, ResumedCallerRunsItsPendingWork)
{
  Counted_request req;
  req.target = r;
  Drq *const rq = b->own_drq();
  auto queue_request = [&] {
    Proc::Status const s = r->drq_q().lock();
    r->drq_q().enqueue(&rq->link);
    r->drq_q().unlock(s);
  };
  rq->func = &Counted_request::run;
  rq->arg = reinterpret_cast<Mword>(&req);

  // Work that came in while the caller was switched out.
  struct Case
  {
    Mword state;
    unsigned drq_result;
    Context::Switch_result result;
    unsigned migrations;
  } const cases[] = {
    { 0, 0, Context::Switch_ok, 0 },
    { Thread_need_resched, 0, Context::Switch_resched, 0 },
    { Thread_finish_migration, 0, Context::Switch_ok, 1 },
    { Thread_drq_ready, Drq::Need_resched, Context::Switch_resched, 0 },
  };
  for (auto const &c : cases)
    {
      req.runs = 0;
      req.result = c.drq_result;
      r->migrations = 0;
      Context_fake::on_switch = [&](Context *, Context *) {
        r->state_add(c.state);
        queue_request();
      };
      EXPECT_EQ(r->switch_exec_locked(a, Context::Not_helping), c.result) << c.state;
      EXPECT_EQ(req.runs, 1u);
      EXPECT_TRUE(r->drq_q().empty());
      EXPECT_EQ(r->migrations, c.migrations);
      EXPECT_EQ(r->state(), Mword(Thread_ready)) << c.state;
    }

  // Resumed away from home (a helped lock owner): nothing runs, result 0.
  req.runs = 0;
  r->set_home_cpu(1);
  Context_fake::on_switch = [&](Context *, Context *) {
    r->state_add(Thread_need_resched);
    queue_request();
  };
  EXPECT_EQ(r->switch_exec_locked(a, Context::Not_helping), Context::Switch_ok);
  EXPECT_EQ(req.runs, 0u);
  EXPECT_FALSE(r->drq_q().empty());
  EXPECT_TRUE(r->state() & Thread_need_resched);
}

TEST_F(Context_test, LockOwnersRunOnlyOnOneCpu)
{
  // Claimed by a helper or running under its locks elsewhere: refused, and
  // the target's scheduling context waits in the queue.
  for (Mword rul : { 1u, 2u })
    {
      rq().dequeue(a->sched());
      a->set_running_under_lock(rul);
      EXPECT_EQ(r->switch_exec_locked(a, Context::Not_helping), Context::Switch_refused);
      EXPECT_TRUE(a->sched()->queued());
      EXPECT_EQ(a->running_under_lock(), rul);
    }
  EXPECT_TRUE(Context_fake::switches.empty());

  // A lock owner nobody runs: claimed for the switch and released by it,
  // so a helper elsewhere can claim it later.
  a->set_running_under_lock(0);
  a->inc_lock_cnt();
  Mword seen = 0;
  Context_fake::on_switch = [&](Context *, Context *t) { seen = t->running_under_lock(); };
  EXPECT_EQ(r->switch_exec_locked(a, Context::Not_helping), Context::Switch_ok);
  EXPECT_EQ(seen, 2u);

  // Switched out while holding a lock: no longer running under it.
  r->inc_lock_cnt();
  r->set_running_under_lock(2);
  Context_fake::on_switch = [&](Context *prev, Context *) { seen = prev->running_under_lock(); };
  EXPECT_EQ(r->switch_exec_locked(b, Context::Not_helping), Context::Switch_ok);
  EXPECT_EQ(seen, 0u);

  // A blocked lock owner is refused without keeping the claim.
  a->state_del(Thread_ready);
  a->set_running_under_lock(0);
  EXPECT_EQ(r->switch_exec_locked(a, Context::Not_helping), Context::Switch_refused);
  EXPECT_EQ(a->running_under_lock(), 0u);
}

TEST_F(Context_test, SwitchChecksItsCaller)
{
  b->state_del(Thread_ready_mask);
  EXPECT_EQ(r->switch_exec_locked(b, Context::Not_helping), Context::Switch_refused);

  struct Case
  {
    char const *expr;
    std::function<void()> call;
  } const cases[] = {
    { "t", [&] { (void)r->switch_exec_locked(nullptr, Context::Not_helping); } },
    { "current() != t", [&] { (void)r->switch_exec_locked(r, Context::Not_helping); } },
    { "current() == this", [&] { (void)a->switch_exec_locked(b, Context::Not_helping); } },
    { "cpu_lock.test()", [&] { Proc::sti(); (void)r->switch_exec_locked(a, Context::Not_helping); } },
    { "state(false) & Thread_ready_mask", [&] {
        r->state_del(Thread_ready_mask);
        (void)r->switch_exec_locked(b, Context::Not_helping);
      } },
  };
  for (auto const &c : cases)
    {
      std::string const msg = panic_of(c.call);
      EXPECT_NE(msg.find(std::string(": ") + c.expr + "\n"), std::string::npos) << c.expr << msg;
      EXPECT_NE(msg.find("./src/kern/context.cc"), std::string::npos) << msg;
      Proc::cli();
      r->state_add(Thread_ready);
    }
  EXPECT_TRUE(Context_fake::switches.empty());
}

TEST_F(Context_test, SpaceAndFpuFollowTheContext)
{
  Mmu::reset();
  Mem_space *k = new (blocks.mem[3]) Mem_space(nullptr, Page_dir_fake::entries);
  Mem_space::set_kernel_space(k);
  r->set_space(k);
  a->set_space(k);
  // Same task: the translation registers stay.
  EXPECT_EQ(r->switch_exec_locked(a, Context::Not_helping), Context::Switch_ok);
  EXPECT_EQ(Mmu::switches, 0u);

  // Another space (here a vCPU's user task) is loaded.
  r->set_vcpu_user_space_word(reinterpret_cast<Mword>(blocks.mem[2]) | 1);
  EXPECT_EQ(r->effective_space(), reinterpret_cast<Mem_space *>(blocks.mem[2]));
  EXPECT_EQ(r->switch_exec_locked(a, Context::Not_helping), Context::Switch_ok);
  EXPECT_EQ(Mmu::switches, 1u);
  EXPECT_EQ(Mem_space::current(0), k);
  Mem_space::set_kernel_space(nullptr);

  using F = Context::Fpu_action;
  EXPECT_EQ(Context::fpu_action(true, false, 0), F::Disable);
  EXPECT_EQ(Context::fpu_action(false, true, 0), F::Enable);
  EXPECT_EQ(Context::fpu_action(false, true, Thread_vcpu_fpu_disabled), F::Keep);
  EXPECT_EQ(Context::fpu_action(false, false, 0), F::Keep);
}

// Who preempts whom when a context becomes ready.
TEST_F(Context_test, ActivatePreemptsByPriority)
{
  struct Case
  {
    unsigned running, woken;
    int slice;  // priority of another context's running slice; -1 none
    bool preempts;
  } const cases[] = {
    { 5, 5, -1, true },
    { 5, 6, -1, true },
    { 6, 5, -1, false },
    { 5, 6, 7, false },
    { 5, 6, 6, true },
  };
  for (auto const &c : cases)
    {
      SCOPED_TRACE(testing::Message() << c.running << " " << c.woken << " " << c.slice);
      for (Context *c : { (Context *)r, (Context *)a, (Context *)b })
        rq().dequeue(c->sched());
      reset_queues(0);
      Context_fake::switches.clear();
      set_prio(r, c.running);
      set_prio(a, c.woken);
      set_prio(b, c.slice < 0 ? 0 : c.slice);
      a->state_del(Thread_ready);
      if (c.slice >= 0)
        rq().set_current_sched(b->sched());

      a->activate();
      EXPECT_TRUE(a->state() & Thread_ready);
      if (c.preempts)
        {
          EXPECT_EQ(Context_fake::switches, (Sw{ { r, a } }));
          EXPECT_EQ(rq().current_sched(), a->sched());
        }
      else
        {
          EXPECT_TRUE(Context_fake::switches.empty());
          EXPECT_EQ(rq().head(c.woken), a->sched());
        }
    }

  // At home on another CPU that is online: the state change is parked
  // there and that CPU is told.
  Cpu::set_online(1);
  new (&Context::Pending_rqq::rq.cpu(1)) Context::Pending_rqq();
  Ipi_fake::reset();
  a->set_home_cpu(1);
  a->state_del(Thread_ready);
  Context_fake::switches.clear();
  a->activate();
  EXPECT_EQ(Context::Pending_rqq::rq.cpu(1).first(), a->pending_rq());
  EXPECT_EQ(a->pending_add(), Mword(Thread_ready));
  EXPECT_EQ(Ipi_fake::sent, (std::vector<Ipi_fake::Sent>{ { Ipi::Request, 0, 1 } }));
  EXPECT_FALSE(a->state() & Thread_ready);
  EXPECT_TRUE(Context_fake::switches.empty());
}

TEST_F(Context_test, ScheduleRunsTheHighestReadyContext)
{
  set_prio(r, 5);
  set_prio(a, 9);
  set_prio(b, 7);
  rq().enqueue(a->sched());
  rq().enqueue(b->sched());
  a->state_del(Thread_ready);

  // a blocked earlier: it leaves the queue, with interrupts let in once
  // while the scheduler is marked as busy.
  Context *busy = nullptr;
  Context_fake::on_window = [&] { busy = rq().schedule_in_progress; };
  r->schedule();
  EXPECT_EQ(Context_fake::windows, 1u);
  EXPECT_EQ(busy, r);
  EXPECT_EQ(rq().schedule_in_progress, nullptr);
  EXPECT_FALSE(a->sched()->queued());
  EXPECT_EQ(Context_fake::switches, (Sw{ { r, b } }));
  EXPECT_EQ(rq().current_sched(), b->sched());
  EXPECT_TRUE(r->sched()->queued());
  EXPECT_FALSE(Proc::interrupts());

  // The caller is the best choice: no switch.
  Context_fake::switches.clear();
  rq().dequeue(b->sched());
  r->schedule();
  EXPECT_TRUE(Context_fake::switches.empty());
  EXPECT_EQ(rq().current_sched(), r->sched());

  // A schedule from inside a schedule's interrupt window is a fault.
  rq().schedule_in_progress = a;
  EXPECT_NE(panic_of([&] { r->schedule(); })
              .find(": !Sched_context::rq.current().schedule_in_progress\n"),
            std::string::npos);
}

TEST_F(Context_test, EqualPrioritiesAlternateEveryQuantum)
{
  set_prio(r, 5);
  set_prio(a, 5);
  rq().enqueue_tail(r->sched());
  rq().enqueue_tail(a->sched());
  rq().set_current_sched(r->sched());

  // The tick asks for a reschedule when the slice ends; the scheduler then
  // runs whoever's turn it is.
  Context *running = r;
  for (Unsigned64 t = 10000; t <= 40000; t += 10000)
    {
      Console_fakes::clock = t - 1000;
      ASSERT_FALSE(Timeout_q::timeout_q.cpu(0).do_timeouts());
      Console_fakes::clock = t;
      ASSERT_TRUE(Timeout_q::timeout_q.cpu(0).do_timeouts());
      Context_fake::switches.clear();
      Context_fake::run_as(running);
      running->schedule();
      Context *next = running == r ? a : r;
      ASSERT_EQ(Context_fake::switches, (Sw{ { running, next } })) << t;
      running = next;
    }
}

TEST_F(Context_test, HelpedOwnerGoesHomeThroughTheKernelContext)
{
  Test_context *k = blocks.make(3);
  Context::set_kernel_context(0, k);
  r->set_home_cpu(1);
  EXPECT_EQ(r->cpu(), 0u);
  k->set_helper(a);
  r->schedule();
  EXPECT_EQ(Context_fake::switches, (Sw{ { r, k } }));
  EXPECT_TRUE(k->state(false) & Thread_need_resched);
  EXPECT_EQ(k->helper(), a);
}

TEST_F(Context_test, SwitchSchedAndRcuUnblock)
{
  Sched_context other;
  rq().enqueue(a->sched());
  rq().set_current_sched(a->sched());
  Sched_context tail_mate;
  rq().enqueue(&tail_mate);
  a->switch_sched(&other, &rq());
  EXPECT_EQ(a->sched(), &other);
  EXPECT_FALSE(a->sched_context()->queued());
  EXPECT_EQ(rq().current_sched(), nullptr);
  EXPECT_EQ(rq().head(1), &tail_mate);
  EXPECT_EQ(tail_mate.next(), &other);

  b->state_change(0, Thread_lock_wait);
  EXPECT_TRUE(Context::rcu_unblock(b->rcu_item()));
  EXPECT_EQ(b->state(), Mword(Thread_ready));
  EXPECT_EQ(rq().head(1), b->sched());
}

}
