#include <gtest/gtest.h>

#include <deque>
#include <new>
#include <string>
#include <vector>

#include "console_fakes.h"
#include "cpu_sim.h"
#include "kernel_exit.h"
#include "kernel_stubs.h"
#include "proc.h"
#include "timeout.h"

namespace {

constexpr Unsigned64 Slot = 4096;

std::vector<std::string> fired;

// Records its firing; optionally asks for a reschedule or re-arms itself.
struct Named_timeout : Timeout
{
  explicit Named_timeout(std::string n, bool resched = false)
  : name(std::move(n)), reschedule(resched) {}

  bool expired() override
  {
    fired.push_back(name);
    if (period)
      set(wakeup() + period, cpu);
    return reschedule;
  }

  std::string name;
  bool reschedule;
  Unsigned64 period = 0;
  unsigned cpu = 0;
};

class Timeout_test : public ::testing::Test
{
protected:
  void SetUp() override
  {
    Cpu_sim::boot({0, 1});
    for (unsigned c : {0u, 1u})
      new (&Timeout_q::timeout_q.cpu(c)) Timeout_q();
    fired.clear();
    Console_fakes::clock = 0;
    Proc::cli();
  }

  void TearDown() override { Proc::sti(); }

  static bool tick(Unsigned64 now, unsigned cpu = 0)
  {
    Console_fakes::clock = now;
    return Timeout_q::timeout_q.cpu(cpu).do_timeouts();
  }

  // The wake-up times of list i, in list order.
  static std::vector<Unsigned64> list(unsigned i, unsigned cpu = 0)
  {
    std::vector<Unsigned64> v;
    for (Timeout *t = Timeout_q::timeout_q.cpu(cpu).first(i); t; t = t->next())
      v.push_back(t->wakeup());
    return v;
  }
};

TEST_F(Timeout_test, WakeupListsHoldEveryEighthSlotSorted)
{
  std::deque<Named_timeout> t;
  // Set in reverse order: the lists sort themselves.
  for (unsigned k = 16; k-- > 0;)
    {
      t.emplace_back("t" + std::to_string(k));
      t.back().set(k * Slot + 5, 0);
    }
  for (unsigned i = 0; i < Timeout_q::Num_lists; ++i)
    EXPECT_EQ(list(i), (std::vector<Unsigned64>{i * Slot + 5, (i + 8) * Slot + 5})) << i;
  for (unsigned i = 0; i < Timeout_q::Num_lists; ++i)
    EXPECT_EQ(Timeout_q::timeout_q.cpu(1).first(i), nullptr);

  // The other CPU's queue is a queue of its own.
  Named_timeout other("other");
  other.set(5, 1);
  EXPECT_EQ(list(0, 1), std::vector<Unsigned64>{5});
  EXPECT_FALSE(tick(Slot, 1));
  EXPECT_EQ(fired, std::vector<std::string>{"other"});
}

TEST_F(Timeout_test, TicksFireDueTimeoutsInOrder)
{
  struct Case
  {
    Unsigned64 now;
    std::vector<std::string> expect;
  };
  // Wake-up times; a and i share list 0, c and d a slot, e falls on a
  // tick, f and g lie past the wrap from list 7 to list 0.
  Named_timeout a("a"), b("b"), c("c"), d("d"), e("e"), f("f"), g("g"), i("i");
  a.set(100, 0);
  i.set(8 * Slot + 1, 0);
  b.set(Slot + 10, 0);
  d.set(2 * Slot + 300, 0);
  c.set(2 * Slot + 200, 0);
  e.set(3000, 0);
  f.set(7 * Slot + 50, 0);
  g.set(8 * Slot, 0);

  Case const cases[] = {
    { 99, {} },
    { 100, {"a"} },
    { 2999, {} },
    { 3000, {"e"} },
    { Slot + 9, {} },
    { 2 * Slot + 250, {"b", "c"} },
    { 2 * Slot + 300, {"d"} },
    { 7 * Slot + 49, {} },
    // From list 7 round to list 0.
    { 8 * Slot + 1, {"f", "g", "i"} },
    { 9 * Slot, {} },
  };
  for (Case const &k : cases)
    {
      fired.clear();
      EXPECT_FALSE(tick(k.now));
      EXPECT_EQ(fired, k.expect) << "now " << k.now;
    }
  for (Named_timeout *t : {&a, &b, &c, &d, &e, &f, &g, &i})
    {
      EXPECT_FALSE(t->is_set()) << t->name;
      EXPECT_TRUE(t->has_fired()) << t->name;
    }
}

TEST_F(Timeout_test, EqualWakeupsFireInOneWalkNewestFirst)
{
  Named_timeout first("first"), second("second"), third("third");
  first.set(5000, 0);
  second.set(5000, 0);
  third.set(5000, 0);
  EXPECT_FALSE(tick(5000));
  EXPECT_EQ(fired, (std::vector<std::string>{"third", "second", "first"}));
}

TEST_F(Timeout_test, PastDueFiresAtNextTick)
{
  // The last walk was in slot 30 (list 6); each timeout's own slot lies in
  // a list that the next walk (slot 30 to 31) would not take.
  ASSERT_FALSE(tick(30 * Slot + 100));
  std::deque<Named_timeout> t;
  for (unsigned k = 1; k <= 7; ++k)
    {
      t.emplace_back("back" + std::to_string(k));
      t.back().set((30 - k) * Slot + 7, 0);
    }
  // Due by now, but after the last walk: goes where it belongs.
  t.emplace_back("since");
  t.back().set(30 * Slot + 200, 0);
  Named_timeout later("later");
  later.set(31 * Slot + 600, 0);

  EXPECT_FALSE(tick(31 * Slot + 500));
  EXPECT_EQ(fired, (std::vector<std::string>{"back7", "back6", "back5", "back4",
                                             "back3", "back2", "back1", "since"}));
  EXPECT_TRUE(later.is_set());

  // Also a timeout set for a time long before the clock's start of walks.
  fired.clear();
  Named_timeout ancient("ancient");
  ancient.set(0, 0);
  EXPECT_FALSE(tick(31 * Slot + 501));
  EXPECT_EQ(fired, std::vector<std::string>{"ancient"});
}

TEST_F(Timeout_test, GapsWalkAllListsFromTheRightStart)
{
  // After a gap of seven slots all eight lists are walked from the last
  // walk's list on; after a larger gap from list 0.
  struct Case
  {
    Unsigned64 start;
    Unsigned64 gap_slots;
    std::vector<std::string> expect;
  };
  Case const cases[] = {
    { 3 * Slot, 7, {"l3", "l4", "l5", "l6", "l7", "l0", "l1", "l2"} },
    { 3 * Slot, 9, {"l0", "l1", "l2", "l3", "l4", "l5", "l6", "l7"} },
    { 3 * Slot, 500, {"l0", "l1", "l2", "l3", "l4", "l5", "l6", "l7"} },
  };
  for (Case const &k : cases)
    {
      SetUp();
      ASSERT_FALSE(tick(k.start));
      std::deque<Named_timeout> t;
      for (unsigned s = 0; s < 8; ++s)
        {
          Unsigned64 const w = k.start + s * Slot + 1;
          t.emplace_back("l" + std::to_string(Timeout_q::list_index(w)));
          t.back().set(w, 0);
        }
      EXPECT_FALSE(tick(k.start + k.gap_slots * Slot + 1));
      EXPECT_EQ(fired, k.expect) << "gap " << k.gap_slots;
    }
}

TEST_F(Timeout_test, ResultIsOrOfExpiries)
{
  Named_timeout quiet("quiet"), loud("loud", true), later("later", true);
  quiet.set(10, 0);
  loud.set(20, 0);
  later.set(2000, 0);
  EXPECT_TRUE(tick(1000));
  EXPECT_EQ(fired, (std::vector<std::string>{"quiet", "loud"}));
  EXPECT_TRUE(tick(2000));
  quiet.set(2500, 0);
  EXPECT_FALSE(tick(3000));
}

TEST_F(Timeout_test, HandlerThatRearmsFiresOncePerPeriod)
{
  Named_timeout periodic("p");
  periodic.period = 3000;
  periodic.set(3000, 0);
  std::vector<Unsigned64> fired_at;
  for (Unsigned64 now = 1000; now <= 20000; now += 1000)
    {
      fired.clear();
      (void)tick(now);
      if (!fired.empty())
        fired_at.push_back(now);
      EXPECT_LE(fired.size(), 1u) << now;
    }
  EXPECT_EQ(fired_at, (std::vector<Unsigned64>{3000, 6000, 9000, 12000, 15000, 18000}));
  EXPECT_TRUE(periodic.is_set());
  EXPECT_EQ(periodic.wakeup(), 21000u);
  // Re-armed, it has not fired yet in its new arming.
  EXPECT_FALSE(periodic.has_fired());
}

TEST_F(Timeout_test, ResetUnlinksAnywhereInTheList)
{
  // All in list 0: head, middle and tail removed in turn.
  Named_timeout a("a"), b("b"), c("c"), d("d");
  a.set(1, 0);
  b.set(2, 0);
  c.set(3, 0);
  d.set(4, 0);
  b.reset();
  EXPECT_EQ(list(0), (std::vector<Unsigned64>{1, 3, 4}));
  a.reset();
  EXPECT_EQ(list(0), (std::vector<Unsigned64>{3, 4}));
  d.reset();
  EXPECT_EQ(list(0), std::vector<Unsigned64>{3});
  EXPECT_FALSE(a.is_set());
  EXPECT_FALSE(b.is_set());
  EXPECT_FALSE(d.is_set());
  b.reset();

  {
    Named_timeout gone("gone");
    gone.set(2, 0);
    EXPECT_EQ(list(0), (std::vector<Unsigned64>{2, 3}));
  }
  EXPECT_EQ(list(0), std::vector<Unsigned64>{3});

  // A reset timeout can be set again.
  b.set(5, 0);
  EXPECT_FALSE(tick(10));
  EXPECT_EQ(fired, (std::vector<std::string>{"c", "b"}));
  EXPECT_FALSE(a.has_fired());
}

TEST_F(Timeout_test, SettingASetTimeoutStops)
{
  Named_timeout t("t");
  t.set(100, 0);
  try
    {
      t.set(200, 1);
      ADD_FAILURE() << "no assertion";
    }
  catch (Kernel_panic const &e)
    {
      EXPECT_NE(std::string(e.what()).find("./src/kern/timeout.cc"), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(": !is_set()"), std::string::npos) << e.what();
    }
  EXPECT_EQ(t.wakeup(), 100u);
  EXPECT_EQ(list(0), std::vector<Unsigned64>{100});
}

std::vector<std::string> debugger_reasons;

TEST_F(Timeout_test, BaseExpiryEntersDebugger)
{
  debugger_reasons.clear();
  kernel_debugger_entry = [](char const *reason) { debugger_reasons.emplace_back(reason); };
  Timeout plain;
  plain.set(10, 0);
  EXPECT_FALSE(tick(10));
  kernel_debugger_entry = nullptr;
  EXPECT_EQ(debugger_reasons, std::vector<std::string>{"Wakeup List Terminator reached"});
  EXPECT_TRUE(plain.has_fired());
  EXPECT_FALSE(plain.is_set());
}

} // namespace
