#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernel_stubs.h"
#include "sched_fixture.h"
#include "switch_lock.h"

namespace {

using Context_fake::Switch;
using Context_fake::Test_context;
using Sw = std::vector<Switch>;

class Switch_lock_test : public Sched_fixture
{
protected:
  void SetUp() override
  {
    Sched_fixture::SetUp();
    r = blocks.make(0);
    o = blocks.make(1);
    w = blocks.make(2);
    Context_fake::run_as(r);
  }

  // c takes the lock on its own CPU and is switched out (no longer
  // running under it); then r runs.
  void take_as(Context *c)
  {
    Context_fake::run_as(c);
    ASSERT_EQ(l.lock(), Switch_lock::Locked);
    c->switch_space(c);
    Context_fake::run_as(r);
  }

  Context_fake::Blocks<4> blocks;
  Test_context *r, *o, *w;
  Switch_lock l;
};

TEST_F(Switch_lock_test, TakeAgainAndRelease)
{
  Proc::sti();
  EXPECT_EQ(l.lock(), Switch_lock::Locked);
  EXPECT_TRUE(Proc::interrupts());
  EXPECT_EQ(l.owner(), r);
  EXPECT_EQ(r->lock_cnt(), 1u);
  EXPECT_EQ(r->running_under_lock(), 2u);

  // A second take by the owner changes nothing.
  EXPECT_EQ(l.lock(), Switch_lock::Already_held);
  EXPECT_EQ(r->lock_cnt(), 1u);

  // Locks nest: the context runs under locks until the last one goes.
  Switch_lock inner;
  EXPECT_EQ(inner.lock(), Switch_lock::Locked);
  EXPECT_EQ(r->lock_cnt(), 2u);
  inner.clear();
  EXPECT_EQ(r->running_under_lock(), 2u);

  l.clear();
  EXPECT_TRUE(Proc::interrupts());
  EXPECT_FALSE(l.test());
  EXPECT_TRUE(l.valid());
  EXPECT_EQ(r->lock_cnt(), 0u);
  EXPECT_EQ(r->running_under_lock(), 0u);
  EXPECT_TRUE(Context_fake::switches.empty());
}

TEST_F(Switch_lock_test, WaiterLendsItsCpuToTheOwner)
{
  take_as(o);
  Context *helper_seen = nullptr;
  Mword rul_seen = 0;
  Context_fake::on_switch = [&](Context *, Context *to) {
    if (to != o)
      return;
    helper_seen = o->helper();
    rul_seen = o->running_under_lock();
    l.clear();  // o's critical section ends: straight back to r
  };

  EXPECT_EQ(l.lock(), Switch_lock::Locked);
  EXPECT_EQ(Context_fake::switches, (Sw{ { r, o }, { o, r } }));
  EXPECT_EQ(helper_seen, r);
  EXPECT_EQ(rul_seen, 2u);
  EXPECT_EQ(l.owner(), r);
  EXPECT_EQ(o->lock_cnt(), 0u);
  EXPECT_EQ(o->running_under_lock(), 0u);
}

TEST_F(Switch_lock_test, OwnerRunningElsewhereIsWaitedForWithInterruptsOpen)
{
  take_as(o);
  o->set_home_cpu(1);
  o->set_cpu(1);
  o->set_running_under_lock(Context::Running_under_lock);
  // o runs on CPU 1 and lets the lock go there while r has interrupts open.
  Context_fake::on_window = [&] {
    Context_fake::run_as(o);
    l.clear();
    Context_fake::run_as(r);
  };
  EXPECT_EQ(l.lock(), Switch_lock::Locked);
  EXPECT_EQ(Context_fake::windows, 1u);
  EXPECT_TRUE(Context_fake::switches.empty());
  EXPECT_EQ(l.owner(), r);
}

TEST_F(Switch_lock_test, TwoWaitersHelpInTurn)
{
  take_as(o);
  Context_fake::on_switch = [&](Context *from, Context *to) {
    if (to == o && from == w)
      l.clear();
    if (to == w && from == r)
      l.clear();
  };

  // w helps o and wins the lock, then r preempts w and helps the new owner.
  Context_fake::run_as(w);
  EXPECT_EQ(l.lock(), Switch_lock::Locked);
  EXPECT_EQ(w->switch_exec_locked(r, Context::Not_helping), Context::Switch_ok);
  Context_fake::run_as(r);
  EXPECT_EQ(l.lock(), Switch_lock::Locked);
  EXPECT_EQ(Context_fake::switches, (Sw{ { w, o }, { o, w }, { w, r }, { r, w }, { w, r } }));
  EXPECT_EQ(l.owner(), r);
}

TEST_F(Switch_lock_test, InvalidLockCannotBeTaken)
{
  l.invalidate();
  EXPECT_FALSE(l.valid());
  EXPECT_EQ(l.lock(), Switch_lock::Invalid);
  l.wait_free();
  EXPECT_EQ(r->lock_cnt(), 0u);

  // The deleting context owns the lock itself: wait_free releases it.
  Switch_lock own;
  ASSERT_EQ(own.lock(), Switch_lock::Locked);
  own.invalidate();
  own.wait_free();
  EXPECT_EQ(own.owner(), nullptr);
  EXPECT_FALSE(own.valid());
  EXPECT_EQ(r->lock_cnt(), 0u);
  EXPECT_EQ(r->running_under_lock(), 0u);
}

TEST_F(Switch_lock_test, DeletionWaitsForTheOwner)
{
  take_as(o);
  l.invalidate();
  // Meanwhile nobody can take it, the owner included.
  EXPECT_EQ(l.lock(), Switch_lock::Invalid);
  Switch_lock::Status owner_retry = Switch_lock::Locked;
  Context_fake::on_switch = [&](Context *, Context *to) {
    if (to != o)
      return;
    owner_retry = l.lock();
    l.clear();
  };
  l.wait_free();
  EXPECT_EQ(Context_fake::switches, (Sw{ { r, o }, { o, r } }));
  EXPECT_EQ(owner_retry, Switch_lock::Invalid);
  EXPECT_EQ(l.owner(), nullptr);
  EXPECT_FALSE(l.valid());
  EXPECT_EQ(l.lock(), Switch_lock::Invalid);
}

TEST_F(Switch_lock_test, HelpedOwnerGoesHomeAfterItsLastLock)
{
  // o (at home on CPU 1) was helped onto CPU 0 by r and releases there:
  // back to r, and since o is away from home, through the scheduler to
  // CPU 0's kernel context.
  Test_context *k = blocks.make(3);
  Context::set_kernel_context(0, k);
  take_as(o);
  o->set_home_cpu(1);
  o->set_helper(r);
  Context_fake::run_as(o);
  l.clear();
  EXPECT_EQ(Context_fake::switches, (Sw{ { o, r }, { o, k } }));
  EXPECT_TRUE(k->state(false) & Thread_need_resched);
  EXPECT_FALSE(l.test());
}

TEST_F(Switch_lock_test, MisuseStops)
{
  take_as(o);
  std::string msg = panic_of([&] { l.clear(); });
  EXPECT_NE(msg.find("./src/kern/switch_lock.cc"), std::string::npos) << msg;
  EXPECT_NE(msg.find(": current() == c.owner\n"), std::string::npos) << msg;

  Proc::cli();
  msg = panic_of([&] { l.wait_free(); });
  EXPECT_NE(msg.find(": !valid()\n"), std::string::npos) << msg;

  // The first lock is taken at home only.
  Proc::cli();
  r->set_home_cpu(1);
  Switch_lock free;
  msg = panic_of([&] { (void)free.lock(); });
  EXPECT_NE(msg.find(": current_cpu() == o->home_cpu()\n"), std::string::npos) << msg;
}

}
