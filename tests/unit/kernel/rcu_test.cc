/*
 * Drives the RCU grace period logic on four simulated CPUs, with ticks issued by hand. An item
 * queued on a CPU waits in its next list, moves to the current list when a batch is assigned, and
 * runs on a later tick once the active CPUs have reported a quiescent state. Callbacks append to a
 * shared log, which the tests compare with the expected order and CPU. The fixture rebuilds the
 * per-CPU data before each test and keeps interrupts masked, which callback processing asserts.
 */
#include <gtest/gtest.h>

#include <climits>
#include <deque>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "arm/cpu.h"
#include "console_fakes.h"
#include "cpu_sim.h"
#include "kernel_stubs.h"
#include "proc.h"
#include "rcupdate.h"
#include "timeout.h"

namespace {

constexpr unsigned Num_cpus = 4;

// One callback run: which item, and on which CPU. The log keeps the order of execution.
struct Ran
{
  int id;
  unsigned cpu;
  bool operator==(Ran const &) const = default;
};

std::vector<Ran> ran;

struct Test_item : Rcu_item
{
  Test_item(int i, unsigned c) : id(i), queued_on(c) {}
  int id;
  unsigned queued_on;
  bool reschedule = false;
  // Queued from the callback, when set.
  Test_item *chain = nullptr;
  // CPUs that passed a quiescent state since the item was queued.
  Mword quiet_since = 0;
};

bool record(Rcu_item *i)
{
  auto *t = static_cast<Test_item *>(i);
  ran.push_back({t->id, Cpu::current()});
  // Queues from inside a running callback, on the CPU that runs it.
  if (t->chain)
    Rcu::call(t->chain, record);
  return t->reschedule;
}

class Rcu_test : public ::testing::Test
{
protected:
  void SetUp() override
  {
    Cpu_sim::boot({0, 1, 2, 3});
    for (unsigned c = 0; c < Num_cpus; ++c)
      {
        // Builds the objects anew in their per-CPU storage, so no list or batch number carries
        // over. All four CPUs get data, but batches wait only for those a test brings online.
        new (&Rcu::rcu_data.cpu(c)) Rcu_data(c);
        new (&Rcu::rcu_timeout.cpu(c)) Rcu_timeout();
        new (&Timeout_q::timeout_q.cpu(c)) Timeout_q();
      }
    Rcu::init();
    ran.clear();
    Proc::cli();
  }

  void TearDown() override
  {
    Cpu_sim::run_on(0);
    Proc::sti();
  }

  static void online(std::initializer_list<unsigned> cpus)
  {
    for (unsigned c : cpus)
      Rcu::cpu_online(c);
  }

  // The tick of cpu: its quiescent state.
  static bool tick(unsigned cpu)
  {
    Cpu_sim::run_on(cpu);
    // The result tells whether a callback that ran on this tick asked for a reschedule.
    bool r = Rcu::do_pending_work(cpu);
    Cpu_sim::run_on(0);
    return r;
  }

  static void queue(Test_item &t)
  {
    // The item goes to the list of the CPU that runs the call, hence the switch there and back.
    Cpu_sim::run_on(t.queued_on);
    Rcu::call(&t, record);
    Cpu_sim::run_on(0);
  }

  static std::vector<int> ids(Rcu_list const &l)
  {
    std::vector<int> v;
    // The cast holds because the tests queue nothing but Test_item objects.
    for (Rcu_item *i = l.head(); i; i = i->next())
      v.push_back(static_cast<Test_item *>(i)->id);
    return v;
  }
};

TEST_F(Rcu_test, SingleCpuRunsCallbackOnThirdTick)
{
  online({0});
  EXPECT_EQ(Rcu::state().current(), Rcu_state::First_batch);
  EXPECT_EQ(Rcu::state().active_cpus(), 1u);
  EXPECT_FALSE(Rcu::pending(0));
  EXPECT_FALSE(tick(0));

  Test_item a(1, 0);
  queue(a);
  EXPECT_EQ(Rcu::rcu_data.cpu(0).length(), 1u);
  EXPECT_TRUE(Rcu::pending(0));

  // The first tick starts batch -299 and ties the item to it, the second reports the quiescent
  // state that completes the batch, and the third runs the callback.
  EXPECT_FALSE(tick(0));
  EXPECT_EQ(Rcu::state().current(), -299);
  EXPECT_EQ(Rcu::rcu_data.cpu(0).batch(), -299);
  EXPECT_EQ(ids(Rcu::rcu_data.cpu(0).current_list()), std::vector<int>{1});
  EXPECT_FALSE(tick(0));
  EXPECT_EQ(Rcu::state().completed(), -299);
  EXPECT_TRUE(ran.empty());
  EXPECT_FALSE(tick(0));
  EXPECT_EQ(ran, (std::vector<Ran>{{1, 0}}));
  EXPECT_EQ(Rcu::rcu_data.cpu(0).length(), 0u);
  EXPECT_FALSE(Rcu::pending(0));
}

TEST_F(Rcu_test, CallbackWaitsForEveryActiveCpu)
{
  // CPU 3 has per-CPU data but never comes online: it holds up nothing.
  online({0, 1, 2});
  Test_item a(1, 0);
  queue(a);
  for (int i = 0; i < 10; ++i)
    (void)tick(0);
  (void)tick(1);
  (void)tick(1);
  for (int i = 0; i < 10; ++i)
    (void)tick(0);
  EXPECT_TRUE(ran.empty());
  // The mask holds the CPUs still waited for: 4 is bit 2, CPU 2 alone. However often CPU 0 ticks,
  // it cannot report for another CPU.
  EXPECT_EQ(Rcu::state().cpus(), 4u);

  (void)tick(2);
  // CPU 2's first tick only takes note of the new batch. Its second one reports and so ends the
  // batch.
  EXPECT_TRUE(ran.empty());
  (void)tick(2);
  EXPECT_TRUE(Rcu::state().cpus() == 0 && !Rcu::state().batch_running());
  EXPECT_TRUE(ran.empty());
  (void)tick(0);
  // The batch was over before this tick, but the callback had to wait for CPU 0, which queued it.
  EXPECT_EQ(ran, (std::vector<Ran>{{1, 0}}));
}

TEST_F(Rcu_test, RandomScheduleKeepsGracePeriodsAndCpus)
{
  // Ticks and calls on CPUs 0-2 in a random order: no callback runs before
  // each active CPU took a tick after the item was queued, every callback
  // runs once, on the CPU that queued it.
  online({0, 1, 2});
  std::mt19937 rng(7);
  // A deque, because emplace_back leaves existing elements where they are. The RCU lists link the
  // items by address, which a growing vector would break.
  std::deque<Test_item> items;
  std::vector<bool> done;
  Mword const active = 0x7;

  auto check_and_tick = [&](unsigned cpu) {
    size_t const before = ran.size();
    (void)tick(cpu);
    // Only the entries this tick added. They are checked before the tick is credited below, so a
    // callback cannot count the tick that runs it. Ids double as indexes into items and done.
    for (size_t k = before; k < ran.size(); ++k)
      {
        Test_item const &t = items[ran[k].id];
        EXPECT_EQ(t.quiet_since & active, active) << "item " << t.id;
        EXPECT_EQ(ran[k].cpu, t.queued_on) << "item " << t.id;
        EXPECT_FALSE(done[t.id]) << "item " << t.id;
        done[t.id] = true;
      }
    // This tick was a quiescent state of cpu for everything queued before.
    for (Test_item &t : items)
      t.quiet_since |= Mword(1) << cpu;
  };

  for (int step = 0; step < 3000; ++step)
    {
      unsigned const cpu = rng() % 3;
      if (rng() % 3 == 0)
        {
          items.emplace_back(int(items.size()), cpu);
          done.push_back(false);
          queue(items.back());
        }
      else
        check_and_tick(cpu);
    }
  // Then every CPU in turn. At worst an item waits for the batch that
  // runs, the one after it that its CPU's current list waits for, and its
  // own: two rounds each, and one more to run it.
  int rounds = 0;
  // The cap of 20 ends the loop if an item is never run.
  for (; ran.size() < items.size() && rounds < 20; ++rounds)
    for (unsigned cpu = 0; cpu < 3; ++cpu)
      check_and_tick(cpu);
  EXPECT_LE(rounds, 7);

  EXPECT_EQ(ran.size(), items.size());
  for (unsigned cpu = 0; cpu < Num_cpus; ++cpu)
    EXPECT_EQ(Rcu::rcu_data.cpu(cpu).length(), 0u) << cpu;
  // About a third of the 3000 steps queue an item; this guards against a schedule that tests next
  // to nothing.
  EXPECT_GT(items.size(), 500u);
}

TEST_F(Rcu_test, CallbackResultsAskForReschedule)
{
  online({0});
  Test_item quiet(0, 0), loud(1, 0), last(2, 0);
  loud.reschedule = true;
  queue(quiet);
  queue(loud);
  queue(last);
  std::vector<bool> results;
  while (ran.size() < 3 && results.size() < 10)
    results.push_back(tick(0));
  // One request among three is enough, although the last callback returns false. All three run in
  // the third tick as they share a batch.
  EXPECT_EQ(results, (std::vector<bool>{false, false, true}));
  EXPECT_EQ(ran, (std::vector<Ran>{{0, 0}, {1, 0}, {2, 0}}));
}

TEST_F(Rcu_test, CallDuringCallbacksWaitsForAFurtherBatch)
{
  online({0, 1});
  Test_item first(1, 1), chained(2, 1);
  first.chain = &chained;
  queue(first);
  for (int i = 0; i < 4 && ran.empty(); ++i)
    {
      (void)tick(1);
      (void)tick(0);
    }
  EXPECT_EQ(ran, (std::vector<Ran>{{1, 1}}));
  Signed32 const batch = Rcu::state().current();
  // The chained item starts over in the next list, since the batch that just ended began before it
  // was queued.
  EXPECT_EQ(ids(Rcu::rcu_data.cpu(1).next_list()), std::vector<int>{2});
  EXPECT_EQ(Rcu::rcu_data.cpu(1).length(), 1u);

  (void)tick(1);
  EXPECT_EQ(Rcu::rcu_data.cpu(1).batch(), batch + 1);
  for (int i = 0; i < 4 && ran.size() < 2; ++i)
    {
      (void)tick(0);
      (void)tick(1);
    }
  EXPECT_EQ(ran, (std::vector<Ran>{{1, 1}, {2, 1}}));
}

TEST_F(Rcu_test, RemovedCpuHandsOverItsItemsAndHoldsUpNoBatch)
{
  online({0, 1});
  Test_item a(1, 1), b(2, 1), c(3, 1);
  queue(a);
  (void)tick(1);
  (void)tick(0);
  (void)tick(1);
  // CPU 1 started the batch and has reported; bit 0 is left, for CPU 0.
  EXPECT_EQ(Rcu::state().cpus(), 1u);
  // a waits for the running batch, b and c for a later one.
  queue(b);
  queue(c);
  EXPECT_EQ(ids(Rcu::rcu_data.cpu(1).current_list()), std::vector<int>{1});
  EXPECT_EQ(ids(Rcu::rcu_data.cpu(1).next_list()), (std::vector<int>{2, 3}));

  // Its own CPU does not remove itself.
  Cpu_sim::run_on(1);
  // The destructor is what removes a CPU. Called on the CPU itself it leaves the active mask at 3
  // and the three items in place.
  Rcu::rcu_data.cpu(1).~Rcu_data();
  Cpu_sim::run_on(0);
  EXPECT_EQ(Rcu::state().active_cpus(), 3u);
  EXPECT_EQ(Rcu::rcu_data.cpu(1).length(), 3u);

  Rcu::rcu_data.cpu(1).~Rcu_data();
  EXPECT_EQ(Rcu::state().active_cpus(), 1u);
  // The items move to the CPU that does the removal, those of the current list ahead of the next
  // list, so the queuing order survives. They wait for a new batch there.
  EXPECT_EQ(ids(Rcu::rcu_data.cpu(0).next_list()), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(Rcu::rcu_data.cpu(0).length(), 3u);

  for (int i = 0; i < 10 && ran.size() < 3; ++i)
    (void)tick(0);
  EXPECT_EQ(ran, (std::vector<Ran>{{1, 0}, {2, 0}, {3, 0}}));
  EXPECT_EQ(Rcu::rcu_data.cpu(0).length(), 0u);

  // Later batches complete on CPU 0 alone.
  Test_item d(4, 0);
  queue(d);
  for (int i = 0; i < 3; ++i)
    (void)tick(0);
  EXPECT_EQ(ran.back(), (Ran{4, 0}));
}

TEST_F(Rcu_test, RemovingTheLastWaitedForCpuCompletesTheBatch)
{
  online({0, 1});
  Test_item a(1, 0);
  queue(a);
  (void)tick(0);
  (void)tick(0);
  // CPU 0 has reported, so bit 1 is the last one. Removing CPU 1 has to clear it, or the batch
  // would never end.
  EXPECT_EQ(Rcu::state().cpus(), 2u);
  Rcu::rcu_data.cpu(1).~Rcu_data();
  EXPECT_FALSE(Rcu::state().batch_running());
  (void)tick(0);
  EXPECT_EQ(ran, (std::vector<Ran>{{1, 0}}));
}

TEST_F(Rcu_test, CpuOnlineOnlyOnce)
{
  online({0});
  Test_item a(1, 0);
  queue(a);
  (void)tick(0);
  Signed32 const batch = Rcu::state().current();
  Rcu::cpu_online(2);
  // The newcomer counts as having reported for the running batch, so it owes nothing until the
  // next one.
  EXPECT_EQ(Rcu::rcu_data.cpu(2).quiescent_batch(), batch);
  EXPECT_FALSE(Rcu::rcu_data.cpu(2).idle());
  EXPECT_EQ(Rcu::state().active_cpus(), 5u);
  // The batch that runs already does not wait for the newcomer.
  EXPECT_EQ(Rcu::state().cpus(), 1u);
  (void)tick(0);
  EXPECT_FALSE(Rcu::state().batch_running());

  // A second notice changes nothing; the next batch waits for CPU 2.
  Test_item b(2, 0);
  queue(b);
  (void)tick(0);
  EXPECT_EQ(Rcu::state().current(), batch + 1);
  Rcu::cpu_online(2);
  // Had the second call recorded the current batch again, this would read batch + 1 and CPU 2
  // would seem to have reported for it.
  EXPECT_EQ(Rcu::rcu_data.cpu(2).quiescent_batch(), batch);
  EXPECT_EQ(Rcu::state().cpus(), 5u);
}

TEST_F(Rcu_test, ProcessingNeedsIrqsMasked)
{
  online({0});
  // Undoes the masking done in SetUp, so that the assertion fires.
  Proc::sti();
  try
    {
      (void)Rcu::process_callbacks(&Rcu::rcu_data.cpu(0), &Rcu::state());
      ADD_FAILURE() << "no assertion";
    }
  catch (Kernel_panic const &e)
    {
      EXPECT_NE(std::string(e.what()).find("./src/kern/rcupdate.cc"), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(": cpu_lock.test()"), std::string::npos) << e.what();
    }
}

TEST_F(Rcu_test, RcuTimeoutProcessesItsCpu)
{
  online({0, 1});
  Test_item a(1, 1);
  queue(a);
  Console_fakes::clock = 0;
  Rcu::rcu_timeout.cpu(1).set(500, 1);
  Console_fakes::clock = 1000;
  Cpu_sim::run_on(1);
  // The timeout at 500 is overdue at 1000. Its expiry does the work of a first tick for CPU 1: the
  // item gets a batch, but no callback runs and no reschedule is asked for.
  EXPECT_FALSE(Timeout_q::timeout_q.cpu(1).do_timeouts());
  Cpu_sim::run_on(0);
  EXPECT_EQ(ids(Rcu::rcu_data.cpu(1).current_list()), std::vector<int>{1});
  EXPECT_TRUE(Rcu::state().batch_running());
  EXPECT_TRUE(Rcu::rcu_data.cpu(0).next_list().empty());
}

TEST(Rcu_batch, OrderSurvivesCounterWrap)
{
  struct Case
  {
    Signed32 a, b;
    bool before;
  };
  // Batch numbers wrap, so INT_MIN comes one step after INT_MAX. A plain a < b would get the last
  // two cases wrong.
  Case const cases[] = {
    { -300, -299, true },
    { -299, -299, false },
    { -298, -299, false },
    { INT_MAX, INT_MIN, true },
    { INT_MIN, INT_MAX, false },
  };
  for (Case const &c : cases)
    EXPECT_EQ(Rcu::batch_before(c.a, c.b), c.before) << c.a << " " << c.b;
}

} // namespace
