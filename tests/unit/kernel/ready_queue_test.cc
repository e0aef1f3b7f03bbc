#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "kernel_stubs.h"
#include "sched_fixture.h"

namespace {

// Scheduling contexts outside any thread: the queue only links them.
struct Sc : Sched_context
{
  explicit Sc(unsigned prio = 1, Unsigned64 quantum = 0)
  {
    Mword const param[4] = { 0, 0, prio, Mword(quantum) };
    set(param);
    set_left(this->quantum());
  }
};

class Ready_queue_test : public Sched_fixture
{
protected:
  // The list of priority p, from its head round the circle.
  std::vector<Sched_context *> list(unsigned p)
  {
    std::vector<Sched_context *> v;
    Sched_context *h = rq().head(p);
    if (!h)
      return v;
    Sched_context *s = h;
    do
      {
        EXPECT_EQ(s->next()->prev(), s);
        v.push_back(s);
        s = s->next();
      }
    while (s != h && v.size() <= 16);
    return v;
  }
};

TEST_F(Ready_queue_test, HighestPriorityRunsFirstAndEachPriorityIsFifo)
{
  Sc a(10), b(10), c(10), d(200), e(3);
  Ready_queue_fp &q = rq();
  EXPECT_EQ(q.next_to_run(), nullptr);
  EXPECT_EQ(q.highest(), 0u);

  q.enqueue_tail(&a);
  q.enqueue_tail(&b);
  q.enqueue_tail(&c);
  q.enqueue(&e);
  EXPECT_EQ(list(10), (std::vector<Sched_context *>{ &a, &b, &c }));
  EXPECT_EQ(q.next_to_run(), &a);

  q.enqueue(&d);
  EXPECT_EQ(q.highest(), 200u);
  EXPECT_EQ(q.next_to_run(), &d);

  // Enqueue puts a context at the head of its list; queuing twice changes nothing.
  Sc f(10);
  q.enqueue(&f);
  q.enqueue(&f);
  q.enqueue_tail(&a);
  EXPECT_EQ(list(10), (std::vector<Sched_context *>{ &f, &a, &b, &c }));
}

TEST_F(Ready_queue_test, DequeueKeepsListsAndHighestRight)
{
  Sc a(50), b(50), c(50), low(7);
  Ready_queue_fp &q = rq();
  for (Sc *s : { &a, &b, &c })
    q.enqueue_tail(s);
  q.enqueue(&low);

  // The running context's head leaves: its successor becomes head.
  q.dequeue(&a);
  EXPECT_FALSE(a.queued());
  EXPECT_EQ(list(50), (std::vector<Sched_context *>{ &b, &c }));
  q.dequeue(&c);
  EXPECT_EQ(list(50), (std::vector<Sched_context *>{ &b }));
  EXPECT_EQ(b.next(), &b);
  EXPECT_EQ(b.prev(), &b);

  // Not queued: nothing happens.
  q.dequeue(&a);
  EXPECT_EQ(q.highest(), 50u);

  q.dequeue(&b);
  EXPECT_EQ(q.highest(), 7u);
  EXPECT_EQ(q.next_to_run(), &low);
  EXPECT_EQ(q.bitmap(1), 0u);
  EXPECT_EQ(q.summary(), 1u);

  q.dequeue(&low);
  EXPECT_EQ(q.highest(), 0u);
  EXPECT_EQ(q.summary(), 0u);
  EXPECT_EQ(q.next_to_run(), nullptr);
}

TEST_F(Ready_queue_test, BitmapCoversAllPriorities)
{
  std::vector<Sc> scs(Ready_queue_fp::Num_prios);
  std::vector<unsigned> order(Ready_queue_fp::Num_prios);
  for (unsigned p = 0; p < order.size(); ++p)
    {
      Mword const param[4] = { 0, 0, p, 0 };
      scs[p].set(param);
      order[p] = p;
    }
  std::shuffle(order.begin(), order.end(), std::mt19937(7));

  Ready_queue_fp &q = rq();
  unsigned max = 0;
  for (unsigned p : order)
    {
      q.enqueue(&scs[p]);
      max = std::max(max, p);
      ASSERT_EQ(q.highest(), max);
    }
  for (unsigned w = 0; w < Ready_queue_fp::Num_words; ++w)
    EXPECT_EQ(q.bitmap(w), ~0u) << w;
  EXPECT_EQ(q.summary(), 0xffu);

  // Remove from the top, every other priority skipped first: highest
  // always lands on the next non-empty list, across word borders.
  for (unsigned p = 0; p < 256; p += 2)
    q.dequeue(&scs[p]);
  for (int p = 255; p >= 1; p -= 2)
    {
      ASSERT_EQ(q.highest(), unsigned(p));
      ASSERT_EQ(q.next_to_run(), &scs[p]);
      q.dequeue(&scs[p]);
    }
  EXPECT_EQ(q.highest(), 0u);
  EXPECT_EQ(q.summary(), 0u);
}

TEST_F(Ready_queue_test, SchedParametersAreClampedAndDefaulted)
{
  Sc fresh;
  EXPECT_EQ(fresh.prio(), 1u);
  EXPECT_EQ(fresh.quantum(), 10000u);
  EXPECT_EQ(fresh.left(), 10000u);

  struct Case
  {
    Mword words[6];
    unsigned prio;
    Unsigned64 quantum;
  } const cases[] = {
    { { 0, 0, 20, 5000, 0, 0 }, 20, 5000 },
    { { 0, 0, 300, 5000, 0, 0 }, 255, 5000 },
    { { 0, 0, 0, 0, 0, 0 }, 0, 10000 },
    { { 0, 0, ~Mword(0), 0, 7000, 0x10040 }, 0x40, 7000 },
    { { 0, 0, ~Mword(0), 0, 0, 0x1ff }, 255, 10000 },
  };
  for (auto const &c : cases)
    {
      Sc s;
      s.set_left(123);
      s.set(c.words);
      EXPECT_EQ(s.prio(), c.prio) << c.words[2];
      EXPECT_EQ(s.quantum(), c.quantum) << c.words[2];
      EXPECT_EQ(s.left(), 123u);
    }

  Sc s;
  Mword const bad[6] = { 0, 0, Mword(-2), 0, 0, 0 };
  try
    {
      s.set(bad);
      ADD_FAILURE() << "no panic";
    }
  catch (Kernel_panic const &e)
    {
      EXPECT_NE(std::string(e.what()).find("false && \"Missing check_param()?\""),
                std::string::npos) << e.what();
    }
}

TEST_F(Ready_queue_test, TimeSliceSavesAndRefillsBudget)
{
  Sc a(5, 3000), b(5, 4000);
  Ready_queue_fp &q = rq();

  Console_fakes::clock = 100;
  q.set_current_sched(&a);
  EXPECT_EQ(q.current_sched(), &a);
  EXPECT_TRUE(q.timeslice_timeout().is_set());
  EXPECT_EQ(q.timeslice_timeout().wakeup(), 3100u);

  // a is switched away after 1000 us: it keeps 2000 for later.
  Console_fakes::clock = 1100;
  q.set_current_sched(&b);
  EXPECT_EQ(a.left(), 2000u);
  EXPECT_EQ(q.timeslice_timeout().wakeup(), 5100u);

  // b's slice had run out when saved: stored as a full quantum.
  Console_fakes::clock = 5100;
  q.set_current_sched(&a);
  EXPECT_EQ(b.left(), 4000u);
  EXPECT_EQ(q.timeslice_timeout().wakeup(), 7100u);
}

TEST_F(Ready_queue_test, TickEndsTheSliceAndRotatesTheRound)
{
  Sc a(5, 3000), b(5, 3000);
  Ready_queue_fp &q = rq();
  q.enqueue_tail(&a);
  q.enqueue_tail(&b);
  q.set_current_sched(&a);
  a.set_left(1);

  // Ticks before the end fire nothing.
  Console_fakes::clock = 2000;
  EXPECT_FALSE(Timeout_q::timeout_q.cpu(0).do_timeouts());
  EXPECT_EQ(q.current_sched(), &a);

  Console_fakes::clock = 3000;
  EXPECT_TRUE(Timeout_q::timeout_q.cpu(0).do_timeouts());
  EXPECT_EQ(q.current_sched(), nullptr);
  EXPECT_EQ(a.left(), 3000u);
  EXPECT_EQ(list(5), (std::vector<Sched_context *>{ &b, &a }));

  // A slice owner that left the queue is queued again by its expiry;
  // without a running slice the expiry only asks for a reschedule.
  q.set_current_sched(&b);
  q.dequeue(&b);
  Console_fakes::clock = 6000;
  EXPECT_TRUE(Timeout_q::timeout_q.cpu(0).do_timeouts());
  EXPECT_TRUE(b.queued());
  EXPECT_EQ(list(5).front(), &b);
  Timeslice_timeout t(&q);
  EXPECT_TRUE(t.expired());
}

}
