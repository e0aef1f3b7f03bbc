/*
 * Checks a list whose head carries its own lock: the order of items, which list an item belongs
 * to, and the interrupt state across lock() and unlock(). Changes are made between these two
 * calls, and the status from lock() goes back to unlock().
 */
#include <gtest/gtest.h>

#include <vector>

#include "kernel_stubs.h"
#include "proc.h"
#include "spin_list.h"

namespace {

class Spin_list_test : public ::testing::Test
{
protected:
  // A test may end with interrupts masked, as the lock test does after cli(); the next one starts
  // with them on.
  void TearDown() override { Proc::sti(); }

  // The items from the head, following next, once round.
  std::vector<Spin_list_item *> ring()
  {
    // Reads the order by emptying the list and refilling it in the same order, so the items are
    // queued again afterwards.
    std::vector<Spin_list_item *> v;
    Proc::Status const s = head.lock();
    for (Spin_list_item *i = head.first(); i;)
      {
        v.push_back(i);
        Spin_list_item *const n = head.dequeue_first();
        EXPECT_EQ(n, i);
        i = head.first();
      }
    head.unlock(s);
    // Put them back as they were.
    Proc::Status const s2 = head.lock();
    for (Spin_list_item *i : v)
      head.enqueue(i);
    head.unlock(s2);
    return v;
  }

  Spin_list_head head;
  Spin_list_item item[3];
};

TEST_F(Spin_list_test, AppendsAtTheTailTakesFromTheHead)
{
  Proc::Status s = head.lock();
  EXPECT_TRUE(head.is_locked());
  // True only for the item that finds the list empty.
  EXPECT_TRUE(head.enqueue(&item[0]));
  EXPECT_FALSE(head.enqueue(&item[1]));
  EXPECT_FALSE(head.enqueue(&item[2]));
  // The lock bit survives changes of the first item.
  EXPECT_TRUE(head.is_locked());
  head.unlock(s);
  EXPECT_FALSE(head.is_locked());
  EXPECT_EQ(ring(), (std::vector<Spin_list_item *>{ &item[0], &item[1], &item[2] }));
  for (auto &i : item)
    {
      EXPECT_TRUE(i.queued());
      EXPECT_EQ(i.queue(), &head);
    }

  // Out of the middle, then a second time: only the first counts.
  s = head.lock();
  EXPECT_TRUE(head.dequeue(&item[1]));
  EXPECT_FALSE(head.dequeue(&item[1]));
  head.unlock(s);
  EXPECT_FALSE(item[1].queued());
  EXPECT_EQ(ring(), (std::vector<Spin_list_item *>{ &item[0], &item[2] }));

  // An item of another list is not taken.
  Spin_list_head other;
  s = head.lock();
  // Taken with interrupts already masked by head's lock, so unlocking other leaves them masked.
  Proc::Status const so = other.lock();
  other.enqueue(&item[1]);
  other.unlock(so);
  EXPECT_FALSE(head.dequeue(&item[1]));
  head.unlock(s);
  EXPECT_EQ(other.first(), &item[1]);
}

TEST_F(Spin_list_test, LockMasksInterruptsAndRestoresThem)
{
  Proc::sti();
  Proc::Status const s = head.lock();
  EXPECT_FALSE(Proc::interrupts());
  head.unlock(s);
  EXPECT_TRUE(Proc::interrupts());

  Proc::cli();
  Proc::Status const s2 = head.lock();
  head.unlock(s2);
  EXPECT_FALSE(Proc::interrupts());
}

TEST_F(Spin_list_test, ChangesNeedTheLock)
{
  EXPECT_KERNEL_DEATH(head.enqueue(&item[0]), "is_locked");
  Proc::Status const s = head.lock();
  head.enqueue(&item[0]);
  // An item that is still queued must not be added again, even under the lock.
  EXPECT_KERNEL_DEATH(head.enqueue(&item[0]), "queued");
  head.unlock(s);
}

}
