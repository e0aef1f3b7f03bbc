/*
 * Checks how senders are queued by priority, leave the queue, and learn that their receiver is
 * gone. Each test gets a new list and six senders, queues them through enqueue() and reads the
 * outcome back with order(). What abort_senders() sets off is collected in the file-wide notified
 * and windows, which SetUp() clears. Failed kernel checks are expected to arrive as Kernel_panic,
 * whose text panic_text() passes on for matching.
 */
#include <gtest/gtest.h>

#include <new>
#include <string>
#include <vector>

#include "kernel_stubs.h"
#include "qk/utcb.h"
#include "sender.h"

namespace {

std::vector<int> notified;
unsigned windows;

// A sender that records its notifications; the aborted one is a thread's.
struct Test_sender : Sender
{
  explicit Test_sender(int id) : id(id) {}

  void ipc_send_msg(Thread *, bool) override {}
  void ipc_receiver_aborted() override
  {
    // Comes before the push, so a panic in here leaves no id behind in notified.
    receiver_aborted(&utcb);
    notified.push_back(id);
  }
  void modify_label(Mword const *rules, int n) override { label = modified_label(label, rules, n); }

  int id;
  Qk::Utcb utcb{};
  Mword label = 0;
};

class Sender_list : public ::testing::Test
{
protected:
  void SetUp() override
  {
    // gtest builds a new fixture for each test, but these two live outside it and would carry over
    // counts from the test before.
    notified.clear();
    windows = 0;
  }

  // The ids in the order a receiver takes them.
  std::vector<int> order() const
  {
    std::vector<int> ids;
    // Only reads the list. The downcast holds because the tests put nothing but Test_sender
    // objects into it.
    for (Prio_list_elem *e = list.first(); e; e = Prio_list::next(e))
      ids.push_back(static_cast<Test_sender *>(Sender::of(e))->id);
    return ids;
  }

  void enqueue(Test_sender &s, unsigned prio) { s.sender_enqueue(&list, prio); }

  Prio_list list;
  // Each id equals its index, so the numbers that order() returns can be read as indices into s.
  Test_sender s[6] = { Test_sender(0), Test_sender(1), Test_sender(2),
                       Test_sender(3), Test_sender(4), Test_sender(5) };
};

// Runs f and returns the message of the kernel panic it raises. Without a panic the text is empty,
// so a find() for the expected condition fails the test; other exceptions pass through.
std::string panic_text(auto &&f)
{
  try
    {
      f();
    }
  catch (Kernel_panic const &e)
    {
      return e.what();
    }
  return "";
}

TEST_F(Sender_list, HighestPriorityFirstAndFifoWithinOne)
{
  enqueue(s[0], 5);
  enqueue(s[1], 7);
  enqueue(s[2], 5);
  EXPECT_EQ(order(), (std::vector<int>{ 1, 0, 2 }));

  // 0 and 255 are the ends of the accepted range. s[5] joins priority 7 behind s[1], which gives 4
  // (255), 1 and 5 (7), 0 and 2 (5), 3 (0).
  enqueue(s[3], 0);
  enqueue(s[4], 255);
  enqueue(s[5], 7);
  EXPECT_EQ(order(), (std::vector<int>{ 4, 1, 5, 0, 2, 3 }));
  EXPECT_EQ(list.first(), &s[4]);
  EXPECT_EQ(s[5].prio(), 7u);
  // Only the oldest of each priority stands in the chain.
  EXPECT_TRUE(s[1].is_group_head());
  EXPECT_FALSE(s[5].is_group_head());
  EXPECT_EQ(s[1].wait_queue(), &list);
}

TEST_F(Sender_list, RemovingAGroupHeadPromotesTheNextOldest)
{
  enqueue(s[0], 9);
  enqueue(s[1], 5);
  enqueue(s[2], 5);
  enqueue(s[3], 5);
  enqueue(s[4], 1);

  // s[1] heads priority 5, with s[2] and s[3] behind it. s[2] must take over its place in the
  // chain between s[0] (9) and s[4] (1), or the rest of the group would be lost.
  s[1].sender_dequeue(&list);
  EXPECT_EQ(order(), (std::vector<int>{ 0, 2, 3, 4 }));
  EXPECT_TRUE(s[2].is_group_head());
  EXPECT_EQ(s[0].chain_next(), &s[2]);
  EXPECT_EQ(s[2].chain_next(), &s[4]);
  EXPECT_FALSE(s[1].in_sender_list());
  EXPECT_EQ(s[1].wait_queue(), nullptr);

  // The new head is unlinked and relinked like any other.
  s[2].sender_dequeue(&list);
  s[3].sender_dequeue(&list);
  EXPECT_EQ(order(), (std::vector<int>{ 0, 4 }));
  EXPECT_EQ(s[0].chain_next(), &s[4]);
  enqueue(s[1], 5);
  EXPECT_EQ(order(), (std::vector<int>{ 0, 1, 4 }));
}

TEST_F(Sender_list, RemovalFromTheMiddleAndOfTheSenderInNoList)
{
  enqueue(s[0], 5);
  enqueue(s[1], 5);
  enqueue(s[2], 5);
  enqueue(s[3], 3);
  enqueue(s[4], 8);

  s[1].sender_dequeue(&list);  // a ring member
  s[3].sender_dequeue(&list);  // the last group
  s[4].sender_dequeue(&list);  // the list head
  EXPECT_EQ(order(), (std::vector<int>{ 0, 2 }));
  EXPECT_EQ(list.first(), &s[0]);

  // s[5] was never queued and s[1] has already left, so both calls must change nothing.
  s[5].sender_dequeue(&list);
  s[1].sender_dequeue(&list);
  EXPECT_EQ(order(), (std::vector<int>{ 0, 2 }));

  s[0].sender_dequeue(&list);
  s[2].sender_dequeue(&list);
  EXPECT_TRUE(list.empty());
  enqueue(s[2], 4);
  EXPECT_EQ(order(), (std::vector<int>{ 2 }));
}

TEST_F(Sender_list, CursorMovesPastARemovedSender)
{
  enqueue(s[0], 5);
  enqueue(s[1], 5);
  enqueue(s[2], 3);

  // A walk that keeps its position in the cursor can go on after the sender there leaves, because
  // the removal itself moves the cursor on.
  list.set_cursor(&s[0]);
  s[0].sender_dequeue(&list);
  EXPECT_EQ(list.cursor(), &s[1]);  // next of the ring
  s[1].sender_dequeue(&list);
  EXPECT_EQ(list.cursor(), &s[2]);  // last of its ring: next group head
  s[2].sender_dequeue(&list);
  EXPECT_EQ(list.cursor(), nullptr);

  enqueue(s[0], 5);
  enqueue(s[1], 5);
  enqueue(s[2], 3);
  list.set_cursor(&s[1]);
  s[0].sender_dequeue(&list);  // another sender leaves the cursor alone
  EXPECT_EQ(list.cursor(), &s[1]);
}

TEST_F(Sender_list, PriorityChangeRequeuesAtTheEndOfTheNewGroup)
{
  enqueue(s[0], 5);
  enqueue(s[1], 5);
  enqueue(s[2], 7);
  enqueue(s[3], 5);

  // s[0] heads priority 5, so s[1] takes over there while s[0] lines up behind s[2] at 7.
  s[0].sender_update_prio(&list, 7);
  EXPECT_EQ(order(), (std::vector<int>{ 2, 0, 1, 3 }));
  EXPECT_EQ(s[0].prio(), 7u);
  // The same priority keeps the place.
  s[1].sender_update_prio(&list, 5);
  EXPECT_EQ(order(), (std::vector<int>{ 2, 0, 1, 3 }));
  s[2].sender_update_prio(&list, 1);
  EXPECT_EQ(order(), (std::vector<int>{ 0, 1, 3, 2 }));
  // A sender in no list stays out.
  s[4].sender_update_prio(&list, 9);
  EXPECT_FALSE(s[4].in_sender_list());
}

TEST_F(Sender_list, AbortSendAnswers)
{
  enqueue(s[0], 5);
  EXPECT_EQ(s[0].abort_send(&list, false), Sender::Abort_removed);
  EXPECT_TRUE(list.empty());
  // The sender is in no list by now, so the flag alone decides between the two remaining answers.
  EXPECT_EQ(s[0].abort_send(&list, true), Sender::Abort_being_taken);
  EXPECT_EQ(s[0].abort_send(&list, false), Sender::Abort_not_queued);
}

TEST_F(Sender_list, ReceiverDeathCancelsEverySender)
{
  enqueue(s[0], 5);
  enqueue(s[1], 9);
  enqueue(s[2], 5);
  // The callback runs once for each of the three senders. s[1] goes first with priority 9, then
  // s[0] and s[2] in the order they came.
  Sender::abort_senders(&list, [] { ++windows; });

  EXPECT_TRUE(list.empty());
  EXPECT_EQ(notified, (std::vector<int>{ 1, 0, 2 }));
  EXPECT_EQ(windows, 3u);
  for (int i : { 0, 1, 2 })
    {
      EXPECT_EQ(s[i].utcb.error, Qk::Ipc_send_canceled);
      EXPECT_EQ(s[i].wait_queue(), nullptr);
      EXPECT_FALSE(s[i].in_sender_list());
    }
  // A second notification would find no receiver to wait for.
  EXPECT_NE(panic_text([&] { s[0].ipc_receiver_aborted(); }).find("wait_queue()"),
            std::string::npos);
}

TEST_F(Sender_list, LabelRules)
{
  // Four words a rule: test mask, value to match, bits to clear, bits to put in. 0x1112 & 0xff is
  // 0x12, so the first rule makes it 0x1113. That would also match the second rule, but the first
  // match ends the search. 0x1115 matches only the second: 0x1105 with 0x40 put in is 0x1145.
  Mword const rules[] = {
    0xff, 0x12, 0x0f, 0x03,
    0xf0, 0x10, 0xf0, 0x40,
  };
  struct Case
  {
    Mword label;
    int n;
    Mword expect;
  } const cases[] = {
    { 0x1112, 2, 0x1113 },  // first rule only
    { 0x1115, 2, 0x1145 },  // second rule
    { 0x1115, 1, 0x1115 },  // no rule matches
    { 0x1112, 0, 0x1112 },
    { 0x1112, -1, 0x1112 },
  };
  for (auto const &c : cases)
    {
      s[0].label = c.label;
      s[0].modify_label(rules, c.n);
      EXPECT_EQ(s[0].label, c.expect) << std::hex << c.label << " n=" << c.n;
    }
}

TEST_F(Sender_list, BadPriorityAndInconsistentListStop)
{
  EXPECT_NE(panic_text([&] { enqueue(s[0], 256); }).find("prio < 256"), std::string::npos);

  enqueue(s[1], 5);
  // Building a new list in place leaves s[1] untouched, so the sender still counts itself as
  // queued while the list is empty.
  new (&list) Prio_list();  // s[1] points into a list that forgot it
  std::string const t = panic_text([&] { s[1].sender_dequeue(&list); });
  EXPECT_NE(t.find("S_list::in_list(e)"), std::string::npos) << t;
  EXPECT_NE(t.find("src/kern/prio_list"), std::string::npos) << t;
}

}
