/*
 * Checks the accounting of a memory quota and the point at which a dying owner is deleted. Charges
 * and refunds move the current total, mark_dying stops further charges, and whichever of the last
 * refund and put comes second finds the total at zero. Deletion is observed through a static flag,
 * which the fixture clears before each test.
 */
#include <gtest/gtest.h>

#include <new>

#include "ram_quota.h"

namespace {

// An owner that records its deletion instead of freeing memory.
struct Owner : Ram_quota
{
  Owner(Mword limit) : Ram_quota(nullptr, limit) {}
  ~Owner() override { deleted = true; }
  // The owners here live on the stack or in static storage, so a delete expression may run the
  // destructor but must not release memory.
  static void operator delete(void *) {}

  static inline bool deleted;
};

class Quota : public ::testing::Test
{
protected:
  void SetUp() override { Owner::deleted = false; }
};

TEST_F(Quota, LimitIsInclusive)
{
  Owner q(4096);
  ASSERT_TRUE(q.alloc(4000));
  // 4000 + 97 is one byte over the limit of 4096, and the refused charge leaves the total alone.
  EXPECT_FALSE(q.alloc(97));
  EXPECT_EQ(q.current(), 4000u);
  EXPECT_TRUE(q.alloc(96));
  EXPECT_FALSE(q.alloc(1));
  q.free(4096);
  EXPECT_EQ(q.current(), 0u);
  EXPECT_TRUE(q.alloc(4096));
  EXPECT_FALSE(Owner::deleted);
}

TEST_F(Quota, UnlimitedDoesNoAccounting)
{
  Owner q(0);
  EXPECT_TRUE(q.alloc(0x7fffffff));
  EXPECT_TRUE(q.alloc(0x7fffffff));
  q.free(12);
  EXPECT_EQ(q.current(), 0u);
  q.mark_dying();
  EXPECT_TRUE(q.alloc(1));
  EXPECT_FALSE(q.put());
  EXPECT_FALSE(Owner::deleted);
}

TEST_F(Quota, NegativeChargeFails)
{
  Owner unlimited(0), limited(100);
  EXPECT_FALSE(unlimited.alloc(-1));
  EXPECT_FALSE(limited.alloc(-1));
  EXPECT_FALSE(limited.alloc(static_cast<Smword>(0x80000000)));
  EXPECT_EQ(limited.current(), 0u);
}

TEST_F(Quota, DyingOwnerIsDeletedByLastOfRefundAndPut)
{
  Owner q(8192);
  ASSERT_TRUE(q.alloc(1024));
  q.mark_dying();
  EXPECT_FALSE(q.alloc(1));
  q.free(1024);
  EXPECT_FALSE(Owner::deleted) << "the extra byte keeps the owner";
  EXPECT_TRUE(q.put());
  EXPECT_FALSE(Owner::deleted) << "put only answers; the owner deletes itself";
}

TEST_F(Quota, RefundAfterPutDeletesOwner)
{
  // The last refund destroys the owner. A plain local would be destroyed again at the end of the
  // scope.
  alignas(Owner) unsigned char store[sizeof(Owner)];
  Owner &q = *new (store) Owner(8192);
  ASSERT_TRUE(q.alloc(1024));
  q.mark_dying();
  EXPECT_FALSE(q.put());
  EXPECT_FALSE(Owner::deleted);
  q.free(512);
  EXPECT_FALSE(Owner::deleted);
  q.free(512);
  EXPECT_TRUE(Owner::deleted);
}

TEST_F(Quota, RootIsRecordedOnce)
{
  ASSERT_EQ(Ram_quota::root, nullptr);
  // Static because Ram_quota::root still points to it after the test.
  static Owner root(0);
  Ram_quota::init_root(&root);
  EXPECT_EQ(Ram_quota::root, &root);
  EXPECT_EQ(root.parent(), nullptr);
  EXPECT_TRUE(Ram_quota::root->alloc(4096));
}

} // namespace
