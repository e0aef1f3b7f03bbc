/*
 * Tests the per-CPU queues of cross-CPU calls by playing the target CPUs one after another. A test
 * queues call records with issue, changes the simulated CPU with on, drains that CPU's queue and
 * compares the log that record leaves in ran. The log is global, so SetUp clears it.
 */
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "drq_fixture.h"

namespace {

using Ran = std::vector<std::pair<Mword, unsigned>>;

Ran ran;
bool queue_locked_during_call = false;

bool record(Mword data, unsigned const &cpu)
{
  ran.emplace_back(data, cpu);
  // Sticky: one call made with the queue lock held keeps the flag set for the rest of the test.
  queue_locked_during_call |= Cpu_call_queue::queue.cpu(cpu).is_locked();
  // Bit 0 of the data is the reschedule request: 0x21 asks for one, 0x10 does not.
  return data & 1;
}

class Cpu_call_test : public Drq_fixture
{
protected:
  void SetUp() override
  {
    Drq_fixture::SetUp();
    ran.clear();
    queue_locked_during_call = false;
  }

  static void issue(Cpu_call &c, unsigned cpu)
  {
    Cpu_call_queue &q = Cpu_call_queue::queue.cpu(cpu);
    // Marked before it is queued, so a drain cannot finish the record ahead of its waiting mark.
    c.set_waiting();
    Proc::Status const s = q.lock();
    q.enqueue(c.link());
    q.unlock(s);
  }
};

TEST_F(Cpu_call_test, CallsRunOnTheirCpuInOrderAndFreeTheirRecords)
{
  // Two calls to CPU 1, one to each of CPUs 0, 1 and 2.
  Cpu_call a(&record, 0x10), b(&record, 0x21);
  Cpu_call to_all[3] = { { &record, 0x30 }, { &record, 0x40 }, { &record, 0x50 } };
  issue(a, 1);
  issue(b, 1);
  for (unsigned c = 0; c < Online_cpus; ++c)
    issue(to_all[c], c);
  for (Cpu_call const *c : { &a, &b, &to_all[0], &to_all[1], &to_all[2] })
    EXPECT_FALSE(c->done());

  struct Expect
  {
    unsigned cpu;
    Ran ran;
    // One odd value is enough: 0x21 makes CPU 1 report true although the later 0x40 call returns
    // false.
    bool resched;
  } const expect[] = {
    { 1, { { 0x10, 1 }, { 0x21, 1 }, { 0x40, 1 } }, true },
    { 0, { { 0x30, 0 } }, false },
    { 2, { { 0x50, 2 } }, false },
  };
  for (auto const &e : expect)
    {
      SCOPED_TRACE(e.cpu);
      ran.clear();
      on(k[e.cpu]);
      EXPECT_EQ(Context::handle_cpu_call_ipi(), e.resched);
      EXPECT_EQ(ran, e.ran);
      EXPECT_TRUE(Cpu_call_queue::queue.cpu(e.cpu).empty());
      EXPECT_EQ(Ipi::stat(e.cpu).received, 1u);
    }
  for (Cpu_call const *c : { &a, &b, &to_all[0], &to_all[1], &to_all[2] })
    EXPECT_TRUE(c->done());
  EXPECT_FALSE(queue_locked_during_call);
  // Nothing here sends the CPU-call message.
  EXPECT_TRUE(Ipi_fake::sent.empty());
}

TEST_F(Cpu_call_test, CallQueuedByACallRunsInTheSameDrain)
{
  // Static because the lambda below names it without capturing it.
  static Cpu_call later(&record, 0x62);
  static Cpu_call first(
    [](Mword data, unsigned const &cpu) {
      issue(later, cpu);
      return record(data, cpu);
    },
    0x61);
  issue(first, 2);
  on(k[2]);
  EXPECT_TRUE(Cpu_call_queue::queue.cpu(2).execute(2));
  EXPECT_EQ(ran, (Ran{ { 0x61, 2 }, { 0x62, 2 } }));
  EXPECT_TRUE(first.done());
  EXPECT_TRUE(later.done());

  // An empty queue: nothing to run, no reschedule.
  ran.clear();
  EXPECT_FALSE(Cpu_call_queue::queue.cpu(2).execute(2));
  EXPECT_TRUE(ran.empty());
}

}
