#include <gtest/gtest.h>

#include <string>

#include "cap_map.h"
#include "kernel_stubs.h"
#include "kmem_alloc.h"
#include "kmem_pool.h"
#include "kmem_slab.h"
#include "obj_space.h"
#include "obj_space_fakes.h"
#include "page_info_table.h"

namespace {

constexpr Mword Own = Obj_space::Unmap_own;
constexpr Mword Own_delete = Obj_space::Unmap_own | Obj_space::Unmap_delete;
constexpr Mword Grant = QK_ITEM_GRANT;

class Cap_space : public ::testing::Test
{
protected:
  void SetUp() override { Kmem_pool::setup_default(); }

  void TearDown() override
  {
    a.space.free_cap_pages();
    b.space.free_cap_pages();
    Kmem_slab::reap_all(true);
    kernel_threads_running = false;
  }

  // The object's first capability, with every right, in t's slot.
  void give(Fake_task &t, Fake_object &o, Mword slot)
  { ASSERT_TRUE(map_obj_initially(&o, &t.space, slot, reap)); }

  // One slot sent as a map item with the flexpage rights and send word.
  Map_result send(Fake_task &from, Mword fs, Fake_task &to, Mword ts, unsigned rights,
                  Mword control = 0)
  {
    return obj_fpage_map(&from.space, Qk_fpage::obj(fs, 0, rights), &to.space,
                         Qk_fpage::obj(ts, 0, 0), control, reap);
  }

  Fake_task a, b;
  std::vector<Fake_lock const *> lock_log;
  Fake_object x{&lock_log}, y{&lock_log};
  Reap_list reap;
};

TEST_F(Cap_space, FirstCapabilityAllocatesAndRecordsPage)
{
  give(a, x, 1);
  ASSERT_EQ(obj_map(&a.space, 1, 1, &b.space, 0x100, reap).raw(), 0u);

  EXPECT_EQ(b.quota.current(), 0x1000u);
  ASSERT_EQ(b.pt.pages.size(), 1u);
  EXPECT_EQ(b.pt.pages.begin()->first, 0xf5001000u);

  Cap_slot *s = b.space.slot(0x100);
  ASSERT_NE(s, nullptr);
  auto *info = Page_info_table::table()->lookup(reinterpret_cast<Address>(s) >> 12);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->first_slot, 0x100u);
  EXPECT_EQ(info->owner, &b.space);

  EXPECT_EQ(s->obj(), &x);
  EXPECT_EQ(s->attr(), 0xffu);
  EXPECT_EQ(x.root.cap_count(), 2u);
  EXPECT_EQ(x.caps(), (std::vector<Cap_slot *>{s, a.space.slot(1)}));
  // Other slots of the page stay empty; slots of pages never used are absent.
  EXPECT_EQ(b.space.lookup(0x101), nullptr);
  EXPECT_EQ(b.space.slot(0x200), nullptr);

  b.space.free_cap_pages();
  EXPECT_EQ(b.quota.current(), 0u);
  EXPECT_TRUE(b.pt.pages.empty());
  EXPECT_EQ(Page_info_table::table()->lookup(reinterpret_cast<Address>(s) >> 12), nullptr);
}

TEST_F(Cap_space, PageFailuresMapNothingAndGiveEverythingBack)
{
  give(a, x, 1);
  unsigned long avail = Kmem_alloc::allocator()->avail();

  Fake_task poor(0xfff);
  EXPECT_EQ(obj_map(&a.space, 1, 1, &poor.space, 7, reap).raw(), Map_result::Failed);
  EXPECT_EQ(poor.quota.current(), 0u);
  EXPECT_TRUE(poor.pt.pages.empty());

  for (auto answer : {Cap_page_table::Insert::Exists, Cap_page_table::Insert::No_mem})
    {
      b.pt.force = answer;
      EXPECT_EQ(obj_map(&a.space, 1, 1, &b.space, 7, reap).raw(), Map_result::Failed);
      EXPECT_EQ(b.quota.current(), 0u);
      EXPECT_EQ(Kmem_alloc::allocator()->avail(), avail);
    }
  EXPECT_EQ(x.root.cap_count(), 1u);
  EXPECT_EQ(x.caps().size(), 1u);

  b.pt.force = Cap_page_table::Insert::Upgraded;
  EXPECT_KERNEL_DEATH((void)obj_map(&a.space, 1, 1, &b.space, 7, reap), "false");
}

TEST_F(Cap_space, InsertCapResults)
{
  using S = Obj_space::Status;
  EXPECT_EQ(a.space.insert_cap(&x, 5, 0, 0x15), S::Inserted);
  EXPECT_EQ(a.space.insert_cap(&x, 5, 0, 0x15), S::Exists);
  EXPECT_EQ(a.space.insert_cap(&x, 5, 0, 0x1e), S::Upgraded);
  EXPECT_EQ(a.space.slot(5)->attr(), 0x1fu);
  // Rights never shrink here.
  EXPECT_EQ(a.space.insert_cap(&x, 5, 0, 0x14), S::Upgraded);
  EXPECT_EQ(a.space.slot(5)->attr(), 0x1fu);
  EXPECT_EQ(a.space.insert_cap(&y, 5, 0, 0x15), S::Other_obj);
  EXPECT_EQ(a.space.slot(5)->obj(), &x);
  EXPECT_THROW((void)a.space.insert_cap(&x, 6, 1, 0x15), Kernel_panic);
}

TEST_F(Cap_space, RightsAreMasked)
{
  struct Case
  {
    unsigned fp_rights;  // flexpage rights: rights bits, use right, delete flag
    Mword control;       // send word attributes
    Unsigned8 source;    // attributes of the source slot
    Unsigned8 expect;    // attributes of the new slot, 0 for none
  };
  Case const cases[] = {
    {0xf, 0x00, 0xff, 0x1f},  // the send word's other attributes are not set
    {0xf, 0xe0, 0xff, 0xff},
    {0xf, 0xe0, 0x17, 0x17},  // only what the source has
    {0x5, 0xe0, 0xff, 0xf5},
    {0x7, 0x30, 0xff, 0x27},  // bit 4 in the send word: uncounted
    {0x3, 0xe0, 0xff, 0},     // without the use right nothing is sent
  };
  for (Case const &c : cases)
    {
      SCOPED_TRACE(testing::Message() << "rights " << c.fp_rights << " control " << c.control);
      Fake_task from, to;
      Fake_object o;
      ASSERT_EQ(from.space.insert_cap(&o, 1, 0, c.source), Obj_space::Status::Inserted);
      Obj_space::link_cap(&o.root, from.space.slot(1));
      testing::internal::CaptureStdout();
      Map_result r = obj_fpage_map(&from.space, Qk_fpage::obj(1, 0, c.fp_rights), &to.space,
                                   Qk_fpage::obj(2, 0, 0), c.control, reap);
      std::string out = testing::internal::GetCapturedStdout();
      if (c.expect)
        {
          EXPECT_EQ(r.raw(), 0u);
          ASSERT_NE(to.space.lookup(2), nullptr);
          EXPECT_EQ(to.space.slot(2)->attr(), c.expect);
          EXPECT_EQ(o.root.cap_count(), unsigned(bool(c.source & 0x10)) + bool(c.expect & 0x10));
        }
      else
        {
          EXPECT_EQ(r.raw(), Map_result::Nothing);
          EXPECT_NE(out.find("nothing mapped: (Obj_space)"), std::string::npos);
        }
      from.space.free_cap_pages();
      to.space.free_cap_pages();
    }
}

TEST_F(Cap_space, UncountedReferenceGoesWithTheLastCounted)
{
  give(a, x, 1);
  ASSERT_EQ(send(a, 1, b, 3, 0xf, 0x10).raw(), 0u);
  EXPECT_FALSE(b.space.slot(3)->counted());
  EXPECT_EQ(x.root.cap_count(), 1u);
  EXPECT_EQ(x.caps().size(), 2u);

  EXPECT_EQ(obj_fpage_unmap(&a.space, Qk_fpage::obj(1, 0, 0xf), Own, reap), 0u);
  EXPECT_EQ(b.space.lookup(3), nullptr);
  EXPECT_TRUE(x.caps().empty());
  EXPECT_EQ(x.root.cap_count(), 0u);
  EXPECT_EQ(x.deletions, 1u);
  EXPECT_EQ(reap.front(), &x);
  EXPECT_EQ(x.reap_next(), nullptr);
}

TEST_F(Cap_space, UnmapTakesRightsOrCapabilities)
{
  give(a, x, 1);
  ASSERT_EQ(send(a, 1, b, 1, 0xf, 0xe0).raw(), 0u);

  // Without the own-slots bit nothing changes.
  obj_fpage_unmap(&b.space, Qk_fpage::obj(0, 4, 0xf), Own_delete & ~Own, reap);
  EXPECT_EQ(b.space.slot(1)->attr(), 0xffu);

  obj_fpage_unmap(&b.space, Qk_fpage::obj(0, 4, 0x2), Own, reap);
  EXPECT_EQ(b.space.slot(1)->attr(), 0xfdu);
  obj_fpage_unmap(&b.space, Qk_fpage::obj(0, 4, 0x9), Own, reap);
  EXPECT_EQ(b.space.slot(1)->attr(), 0xf4u);
  EXPECT_EQ(x.root.cap_count(), 2u);

  obj_fpage_unmap(&b.space, Qk_fpage::obj(0, 4, 0x4), Own, reap);
  EXPECT_EQ(b.space.lookup(1), nullptr);
  EXPECT_EQ(x.root.cap_count(), 1u);
  EXPECT_EQ(x.caps(), std::vector<Cap_slot *>{a.space.slot(1)});
  EXPECT_EQ(x.deletions, 0u);
}

TEST_F(Cap_space, DeleteFlagTakesEveryCapability)
{
  give(a, x, 1);
  give(a, y, 2);
  ASSERT_EQ(obj_map(&a.space, 1, 1, &b.space, 1, reap).raw(), 0u);
  ASSERT_EQ(send(a, 2, b, 5, 0x7, 0xe0).raw(), 0u);  // y without the delete flag

  // b's delete bit on x removes x everywhere; b's y has no delete flag and
  // only b's own reference goes.
  obj_fpage_unmap(&b.space, Qk_fpage::obj(0, 3, 0xf), Own_delete, reap);
  EXPECT_EQ(a.space.lookup(1), nullptr);
  EXPECT_EQ(x.deletions, 1u);
  EXPECT_EQ(a.space.lookup(2), &y);
  EXPECT_EQ(y.root.cap_count(), 1u);
  EXPECT_EQ(y.deletions, 0u);

  // Without mask bit 30 the delete flag does not matter.
  give(b, x, 9);
  ASSERT_EQ(obj_map(&b.space, 9, 1, &a.space, 9, reap).raw(), 0u);
  obj_fpage_unmap(&a.space, Qk_fpage::obj(9, 0, 0xf), Own, reap);
  EXPECT_EQ(b.space.lookup(9), &x);
  EXPECT_EQ(x.deletions, 1u);
}

TEST_F(Cap_space, GrantMovesTheCapability)
{
  give(a, x, 1);
  ASSERT_EQ(obj_map(&a.space, 1, 1, &a.space, 2, reap).raw(), 0u);
  std::vector<Cap_slot *> before = x.caps();
  ASSERT_EQ(before.back(), a.space.slot(1));

  ASSERT_EQ(send(a, 1, b, 4, 0xf, Grant | 0xe0).raw(), 0u);
  EXPECT_EQ(a.space.lookup(1), nullptr);
  EXPECT_EQ(b.space.slot(4)->attr(), 0xffu);
  EXPECT_EQ(x.root.cap_count(), 2u);
  // The new slot took the old one's place in the list.
  EXPECT_EQ(x.caps(), (std::vector<Cap_slot *>{a.space.slot(2), b.space.slot(4)}));

  // Granted as an uncounted reference, the count drops.
  ASSERT_EQ(send(b, 4, a, 1, 0xf, Grant | 0x10).raw(), 0u);
  EXPECT_EQ(x.root.cap_count(), 1u);
  EXPECT_EQ(x.deletions, 0u);
  // The last counted one granted away uncounted: nothing counted is left.
  ASSERT_EQ(send(a, 2, b, 4, 0xf, Grant | 0x10).raw(), 0u);
  EXPECT_TRUE(x.caps().empty());
  EXPECT_EQ(x.deletions, 1u);
}

TEST_F(Cap_space, ReplacingAnotherObjectRemovesIt)
{
  give(a, x, 1);
  give(b, y, 1);
  ASSERT_EQ(obj_map(&a.space, 1, 1, &b.space, 1, reap).raw(), 0u);
  EXPECT_EQ(b.space.lookup(1), &x);
  EXPECT_EQ(y.deletions, 1u);
  EXPECT_TRUE(y.caps().empty());
  EXPECT_EQ(x.root.cap_count(), 2u);
}

TEST_F(Cap_space, SameObjectIsUpdatedInPlace)
{
  give(a, x, 1);  // every right, the delete flag among them
  ASSERT_EQ(send(a, 1, b, 2, 0xf, 0xe0).raw(), 0u);
  ASSERT_EQ(send(a, 1, a, 3, 0x7, 0x30).raw(), 0u);  // uncounted

  // Sending the delete right into a slot naming the same object keeps it.
  ASSERT_EQ(send(a, 1, b, 2, 0xf, 0xe0).raw(), 0u);
  EXPECT_EQ(x.deletions, 0u);
  EXPECT_EQ(a.space.lookup(1), &x);
  EXPECT_EQ(b.space.slot(2)->attr(), 0xffu);
  EXPECT_EQ(x.caps().front(), b.space.slot(2));
  EXPECT_EQ(x.root.cap_count(), 2u);

  // Exactly the new rights, fewer too; counted to uncounted and back.
  ASSERT_EQ(send(a, 1, b, 2, 0x5, 0x30).raw(), 0u);
  EXPECT_EQ(b.space.slot(2)->attr(), 0x25u);
  EXPECT_EQ(x.root.cap_count(), 1u);
  ASSERT_EQ(send(a, 1, a, 3, 0xf, 0xe0).raw(), 0u);
  EXPECT_EQ(x.root.cap_count(), 2u);

  // Onto itself, delete flag and all: the slot stays.
  ASSERT_EQ(send(a, 1, a, 1, 0xf, 0xe0).raw(), 0u);
  ASSERT_EQ(send(a, 1, a, 1, 0xf, Grant | 0xe0).raw(), 0u);
  EXPECT_EQ(a.space.slot(1)->attr(), 0xffu);
  EXPECT_EQ(x.deletions, 0u);
  EXPECT_EQ(x.caps().size(), 3u);
  EXPECT_EQ(x.root.cap_count(), 2u);

  // A grant into a slot of the same object leaves one capability fewer.
  ASSERT_EQ(send(a, 3, b, 2, 0xf, Grant | 0xe0).raw(), 0u);
  EXPECT_EQ(a.space.lookup(3), nullptr);
  EXPECT_EQ(b.space.slot(2)->attr(), 0xffu);
  EXPECT_EQ(x.caps().size(), 2u);
  EXPECT_EQ(x.root.cap_count(), 2u);
  EXPECT_EQ(x.deletions, 0u);
  EXPECT_TRUE(reap.empty());
}

TEST_F(Cap_space, DowngradeNamesTheReducedInterface)
{
  Fake_part reduced(&x);
  x.reduced = &reduced;
  give(a, x, 1);
  ASSERT_EQ(send(a, 1, b, 1, 0xf, 0xc0).raw(), 0u);  // 0x20 taken away
  EXPECT_EQ(b.space.lookup(1), &reduced);
  EXPECT_EQ(x.root.cap_count(), 2u);
  ASSERT_EQ(send(a, 1, b, 2, 0xf, 0xe0).raw(), 0u);
  EXPECT_EQ(b.space.lookup(2), &x);

  // Both interfaces are one object: a re-map into either slot is in place.
  ASSERT_EQ(send(a, 1, b, 2, 0xf, 0xc0).raw(), 0u);
  EXPECT_EQ(b.space.lookup(2), &reduced);
  EXPECT_EQ(x.deletions, 0u);
  EXPECT_EQ(x.caps().size(), 3u);
}

TEST_F(Cap_space, SlotLimit)
{
  give(a, x, 1);
  EXPECT_FALSE(map_obj_initially(&x, &b.space, 0x100000, reap));
  EXPECT_EQ(b.space.slot(0x100000), nullptr);

  testing::internal::CaptureStdout();
  EXPECT_EQ(obj_map(&a.space, 1, 1, &b.space, 0x100000, reap).raw(), Map_result::Nothing);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("nothing mapped: (Obj_space) from ["), std::string::npos);
  EXPECT_TRUE(b.pt.pages.empty());

  // A window that crosses the limit maps the part below it.
  give(a, y, 2);
  ASSERT_EQ(obj_map(&a.space, 0, 4, &b.space, 0xffffe, reap).raw(), 0u);
  EXPECT_EQ(b.space.lookup(0xfffff), &x);
  EXPECT_EQ(x.root.cap_count(), 2u);
  EXPECT_EQ(y.root.cap_count(), 1u);

  give(b, y, 0xfffff);
  EXPECT_EQ(b.space.lookup(0xfffff), &y);
  EXPECT_EQ(x.root.cap_count(), 1u);
}

TEST_F(Cap_space, WindowFitting)
{
  for (Mword s = 0x10; s < 0x20; ++s)
    give(a, s & 1 ? x : y, s);

  // A 16-slot source into a 4-slot window: the part the send base picks.
  ASSERT_EQ(obj_fpage_map(&a.space, Qk_fpage::obj(0x13, 4, 0xf), &b.space,
                          Qk_fpage::obj(0x21, 2, 0), 0x5000, reap).raw(), 0u);
  for (Mword i = 0; i < 4; ++i)
    EXPECT_EQ(b.space.lookup(0x20 + i), a.space.lookup(0x14 + i)) << i;
  EXPECT_EQ(b.space.lookup(0x24), nullptr);

  // One slot into a 16-slot window lands at the send base's offset.
  ASSERT_EQ(obj_fpage_map(&a.space, Qk_fpage::obj(0x11, 0, 0xf), &b.space,
                          Qk_fpage::obj(0x40, 4, 0), 0x3000, reap).raw(), 0u);
  EXPECT_EQ(b.space.lookup(0x43), &x);
  EXPECT_EQ(b.space.lookup(0x40), nullptr);
}

TEST_F(Cap_space, AbsentSourcePagesAreSkipped)
{
  give(a, x, 0x301);
  ASSERT_EQ(obj_map(&a.space, 0, 0x400, &b.space, 0, reap).raw(), 0u);
  EXPECT_EQ(b.space.lookup(0x301), &x);
  EXPECT_EQ(b.pt.pages.size(), 1u);

  // The whole space, with the task-deletion mask.
  obj_fpage_unmap(&a.space, Qk_fpage(Qk_fpage::Whole_space | 0xf), Own_delete, reap);
  EXPECT_EQ(b.space.lookup(0x301), nullptr);
  EXPECT_EQ(x.deletions, 1u);
}

TEST_F(Cap_space, LocksOfTwoObjectsInAddressOrder)
{
  kernel_threads_running = true;
  give(a, x, 1);
  give(b, y, 1);
  Fake_lock const *low = &x.lock < &y.lock ? &x.lock : &y.lock;

  // Each map's destination holds the other object.
  for (auto [from, to] : {std::pair{&a, &b}, std::pair{&b, &a}})
    {
      // The other object's own capability, without the delete flag.
      ASSERT_EQ(send(*to, 1, *to, 2, 0x7, 0xe0).raw(), 0u);
      lock_log.clear();
      ASSERT_EQ(obj_map(&from->space, 1, 1, &to->space, 2, reap).raw(), 0u);
      ASSERT_EQ(lock_log.size(), 2u);
      EXPECT_EQ(lock_log[0], low);
      EXPECT_FALSE(x.lock.test());
      EXPECT_FALSE(y.lock.test());
    }
}

TEST_F(Cap_space, CountChangesNeedTheMappingLock)
{
  give(a, x, 1);
  kernel_threads_running = true;
  EXPECT_KERNEL_DEATH(Obj_space::adjust_count(&x, 1, reap), "_lock.test\\(\\)");
}

} // namespace
