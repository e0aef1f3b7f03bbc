/*
 * Drives real tasks through creation, kernel-user memory, the map, unmap and capability-test
 * operations, and deletion, and judges the results by looking into their spaces. The task under
 * test, t, is charged to the quota q. TearDown deletes it and wants q back at 0, so a leaked
 * charge fails whichever test caused it. Operations go through invoke(), and map() names the
 * source task by a slot of the calling task, which has to be filled with give() first. Tests that
 * put capabilities into slots empty them again before the objects behind them go.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "cap_map.h"
#include "arm/pagetable.h"
#include "kmem_alloc.h"
#include "kmem_slab.h"
#include "mem_layout.h"
#include "obj_space_fakes.h"
#include "page_dir_fake.h"
#include "task_fixture.h"

namespace {

constexpr Mword Own_delete = Obj_space::Unmap_own | Obj_space::Unmap_delete;
// With this flag alone in r0 the reason is in utcb.error. Other failures come back as a negative
// label, and utcb.error stays 0.
constexpr Mword Err_flag = qk_msgtag_t::QK_TAG_ERROR;
// A kernel-user area is charged for this record besides its pages.
constexpr Mword Ku_record = sizeof(Ku_mem);

[[nodiscard]] constexpr Mword label_tag(int label) { return qk_msgtag_t(label, 0, 0, 0).raw; }
[[nodiscard]] constexpr Mword task_tag(unsigned words, unsigned items = 0)
{ return qk_msgtag_t(Qk::Proto_task, words, items, 0).raw; }

class Task_test : public Task_fixture
{
protected:
  void SetUp() override
  {
    Task_fixture::SetUp();
    t = new_task(&q);
    base = q.current();
  }

  void TearDown() override
  {
    delete t;
    EXPECT_EQ(q.current(), 0u);
    Task_fixture::TearDown();
  }

  // Invoke the task under test with the words (items included) and tag.
  qk_msgtag_t invoke(Mword rights, Mword tag, std::initializer_list<Mword> words, Mword dst = 3)
  { return call(t, rights, qk_msgtag_t(tag), words, dst); }

  // Map op: flexpage fp from the task named by the caller's slot src.
  qk_msgtag_t map(Mword src, Qk_fpage fp, Mword snd_base, Mword rights = 3)
  {
    // The operation's three words come first. The two words of the item follow them and are
    // counted as one item, not as words.
    return invoke(rights, task_tag(3, 1),
                  {Qk::Task_map, snd_base, fp.raw, QK_ITEM_TYPE_MAP, Qk_fpage::obj(src, 0, 0).raw});
  }

  Test_quota q{0x100000};
  Task *t = nullptr;
  Mword base = 0;  // the directory's charge
};

TEST_F(Task_test, CreateWithKernelUserArea)
{
  struct Case
  {
    char const *what;
    unsigned words;
    Mword fp;
    int err;
  };
  // The flexpage is read from mr[2], so three words are needed even when it is 0, which asks for
  // no area. Orders 11 and 21 are refused as invalid (22), while order 20 passes that check and
  // fails for lack of memory (12). 0xbfff1000 is not a multiple of the 0x2000 bytes of order 13.
  Case const cases[] = {
    {"no area", 3, 0, 0},
    {"the boot tasks' UTCB page", 3, 0xbfff0310, 0},
    {"fewer than 3 words", 2, 0, 22},
    {"order 11", 3, Qk_fpage::mem(0x10000000, 11, 0).raw, 22},
    {"order 21", 3, Qk_fpage::mem(0x10000000, 21, 0).raw, 22},
    {"at the kernel's part", 3, Qk_fpage::mem(0xc0000000, 12, 0).raw, 22},
    {"not aligned to its size", 3, Qk_fpage::mem(0xbfff1000, 13, 0).raw, 22},
    {"larger than the largest kernel block", 3, Qk_fpage::mem(0x10000000, 20, 0).raw, 12},
  };
  for (Case const &c : cases)
    {
      SCOPED_TRACE(c.what);
      Test_quota cq(0x100000);
      Qk::Utcb u{};
      u.mr[2] = c.fp;
      Qk::Err err = Qk::QK_EOK;
      Kobject *o = Task::create(&cq, nullptr, qk_msgtag_t(-15, c.words, 0, 0), &u, &err);
      EXPECT_EQ(err, c.err);
      if (c.err)
        {
          EXPECT_FALSE(o);
          // A refused creation has to give back what it had charged by then.
          EXPECT_EQ(cq.current(), 0u);
          continue;
        }
      Task *n = kobject_cast<Task>(o);
      ASSERT_TRUE(n);
      EXPECT_EQ(n->perm(), Task::Perm_all);
      Ku_mem const *m = n->find_ku_mem(0xbfff0000, 0x200);
      EXPECT_EQ(m != nullptr, c.fp != 0);
      if (m)
        {
          EXPECT_EQ(m->size, 0x1000u);
          // Goes through the user mapping: 0xbfff0204 is 0x204 bytes into the area, so it must
          // translate to the kernel block's physical address plus 0x204.
          EXPECT_EQ(n->virt_to_phys(0xbfff0204),
                    Mem_layout::pmem_to_phys(reinterpret_cast<Address>(m->k_addr)) + 0x204);
        }
      delete o;
      EXPECT_EQ(cq.current(), 0u);
    }
}

TEST_F(Task_test, KernelUserAreasOfEverySize)
{
  Address u = 0x10000000;
  for (unsigned order = 12; order <= 17; ++order)
    {
      SCOPED_TRACE(order);
      Mword const size = Mword(1) << order;
      // Rounds up to a multiple of the size, since an area must be aligned to it. After order 12,
      // u is 0x10001000, and order 13 moves it to 0x10002000.
      u = (u + size - 1) & ~(size - 1);
      Mword const before = q.current();
      ASSERT_EQ(t->alloc_ku_mem(Qk_fpage::mem(u, order, 0)), 0);
      // The block and its record are charged for each area, the 1024-byte second-level table only
      // with the first. The areas end at 0x10040000, so they all lie in the one megabyte which
      // that table covers.
      EXPECT_EQ(q.current(), before + size + Ku_record + (order == 12 ? 1024 : 0));

      Ku_mem const *m = t->find_ku_mem(u, size);
      ASSERT_TRUE(m);
      EXPECT_EQ(m->u_addr, u);
      EXPECT_EQ(reinterpret_cast<Address>(m->k_addr) & (size - 1), 0u);
      // The range would end one byte past the area.
      EXPECT_FALSE(t->find_ku_mem(u + 1, size));
      EXPECT_FALSE(t->find_ku_mem(u + 4, 8)) << "not a multiple of 8";
      EXPECT_EQ(t->find_ku_mem(u + 8, 8), m);
      auto const *k = static_cast<unsigned char const *>(m->k_addr);
      for (Mword off = 0; off < size; off += 0x1000)
        {
          Phys_addr p;
          Page_order o;
          Page::Attr a;
          ASSERT_TRUE(t->v_lookup(u + off, &p, &o, &a));
          EXPECT_EQ(p, Mem_layout::pmem_to_phys(reinterpret_cast<Address>(k + off)));
          EXPECT_EQ(o, 12u);
          // The flexpage asked for no rights, yet the pages are mapped readable and writable for
          // the user.
          EXPECT_EQ(a, (Page::Attr{Page::URW, Page::Cached, 0}));
          EXPECT_EQ(k[off], 0);
        }
      u += size;
    }

  // Past the allocator's largest block: refused at once, without the
  // out-of-memory warning and without a charge.
  for (unsigned order = 18; order <= 20; ++order)
    {
      SCOPED_TRACE(order);
      Mword const before = q.current();
      ::testing::internal::CaptureStdout();
      EXPECT_EQ(t->alloc_ku_mem(Qk_fpage::mem(0x20000000, order, 0)), Qk::QK_ENOMEM);
      EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
      EXPECT_EQ(q.current(), before);
      EXPECT_FALSE(t->find_ku_mem(0x20000000, 0x1000));
    }
}

TEST_F(Task_test, KernelUserAreaFailuresLeaveNothing)
{
  ASSERT_EQ(t->alloc_ku_mem(Qk_fpage::mem(0x10001000, 12, 0)), 0);
  Mword const used = q.current();
  // Its second page is taken already.
  EXPECT_EQ(t->alloc_ku_mem(Qk_fpage::mem(0x10000000, 13, 0)), Qk::QK_EEXIST);
  // The first page, 0x10000000, was free and only the second one collided. The charge and the
  // first page must both be as before the attempt.
  EXPECT_EQ(q.current(), used);
  EXPECT_FALSE(t->find_ku_mem(0x10000000, 0x1000));

  // The new task's directory takes 0x4000 and the Task itself some more, so another 0x4000 bytes
  // no longer fit into 0x8000.
  Test_quota tight(0x8000);
  Task *s = new_task(&tight);
  EXPECT_EQ(s->alloc_ku_mem(Qk_fpage::mem(0x10000000, 14, 0)), Qk::QK_ENOMEM);
  EXPECT_EQ(tight.current(), sizeof(Task) + 0x4000);
  delete s;
  EXPECT_EQ(tight.current(), 0u);
}

TEST_F(Task_test, AddKernelUserMemoryOperation)
{
  Mword const a = Qk_fpage::mem(0x10000000, 12, 0).raw;
  Mword const b = Qk_fpage::mem(0x10002000, 13, 0).raw;
  EXPECT_EQ(invoke(3, task_tag(3), {Qk::Task_add_ku_mem, a, b}).raw, 0u);
  EXPECT_TRUE(t->find_ku_mem(0x10000000, 0x1000));
  EXPECT_TRUE(t->find_ku_mem(0x10002000, 0x2000));

  // The operation word alone lists no area, which counts as success.
  EXPECT_EQ(invoke(3, task_tag(1), {Qk::Task_add_ku_mem}).raw, 0u);

  struct Case
  {
    char const *what;
    Mword second;
    Mword r0;
  };
  Case const cases[] = {
    {"zero flexpage", 0, label_tag(-22)},
    {"capability flexpage", Qk_fpage::obj(0x10000, 12, 0).raw, label_tag(-22)},
    {"bad order", Qk_fpage::mem(0x20000000, 25, 0).raw, label_tag(-22)},
    {"already mapped", a, label_tag(-17)},
  };
  // Moves on by a page per case: the area added before the failing one stays, so asking for it
  // again would answer -17 instead of the expected error.
  Address good = 0x30000000;
  for (Case const &c : cases)
    {
      SCOPED_TRACE(c.what);
      EXPECT_EQ(invoke(3, task_tag(3), {Qk::Task_add_ku_mem, Qk_fpage::mem(good, 12, 0).raw,
                                        c.second}).raw,
                c.r0);
      // Areas added before the failing one stay.
      EXPECT_TRUE(t->find_ku_mem(good, 0x1000));
      good += 0x1000;
    }

  // Given only these two permissions, the task does not offer the operation. It answers -38, as
  // for an unknown operation code, although the caller has full rights.
  Task *nobind = Task::alloc<Task>(&q, Unsigned8(Task::Perm_mem | Task::Perm_obj));
  ASSERT_TRUE(nobind);
  EXPECT_EQ(call(nobind, 3, qk_msgtag_t(task_tag(2)), {Qk::Task_add_ku_mem, a}).raw,
            label_tag(-38));
  delete nobind;
}

TEST_F(Task_test, CapabilityTest)
{
  Fake_object x, y;
  give(t, &x, 1);
  give(t, &y, 2);
  give(t, &x, 3);
  struct Case
  {
    char const *what;
    unsigned words;
    Mword a, b;
    Mword r0;
  };
  // With two words the answer is whether the slot is used, with three whether both name the same
  // thing. The slot number is in bits 12 and up, so 0x2003 is slot 2. Bit 11 means the invoking
  // thread: 0x3800 and 0x3c00 are equal, but 0x3800 and 0x3000 are not. Two empty slots count as
  // equal. Four words are written each time, and the tag says how many of them count.
  Case const cases[] = {
    {"used slot", 2, 0x1000, 0, label_tag(1)},
    {"used slot, flag bits ignored", 2, 0x2003, 0, label_tag(1)},
    {"empty slot", 2, 0x4000, 0, label_tag(0)},
    {"last slot, empty", 2, 0xfffff000, 0, label_tag(0)},
    {"the invoking thread", 2, 0x1800, 0, label_tag(0)},
    {"same object in two slots", 3, 0x1000, 0x3000, label_tag(1)},
    {"two objects", 3, 0x1000, 0x2000, label_tag(0)},
    {"both empty", 3, 0x4000, 0x5000, label_tag(1)},
    {"one empty", 3, 0x1000, 0x5000, label_tag(0)},
    {"thread selectors differ below bit 11", 3, 0x3800, 0x3c00, label_tag(1)},
    {"thread selector and slot", 3, 0x3800, 0x3000, label_tag(0)},
    {"one word", 1, 0, 0, label_tag(-22)},
    {"four words", 4, 0x1000, 0x1000, label_tag(-22)},
  };
  for (Case const &c : cases)
    {
      SCOPED_TRACE(c.what);
      // A query: no right needed.
      EXPECT_EQ(invoke(0, task_tag(c.words), {Qk::Task_cap_test, c.a, c.b, c.b}).raw, c.r0);
    }
  // The fake objects are locals and go before TearDown deletes t, so its slots must be empty by
  // then.
  Reap_list r;
  (void)t->obj_space()->unmap_caps(0, 4, Obj_space::Unmap_own, Cap_slot::All, r);
}

TEST_F(Task_test, MapsCapabilitiesFromSourceTask)
{
  Test_quota sq(0x100000);
  Task *src = new_task(&sq);
  Fake_object x;
  give(src, &x, 1);
  give(caller, src, 4);

  // The send base has the form of a selector: 7 << 12 puts the capability from the source's slot 1
  // into slot 7.
  EXPECT_EQ(map(4, Qk_fpage::obj(1, 0, 0xf), 7 << 12).raw, 0u);
  EXPECT_EQ(t->lookup(7), &x);
  EXPECT_FALSE(t->lookup(1));
  // References that the operation may have taken on the two tasks have been dropped again.
  EXPECT_EQ(src->ref_cnt(), 1u);
  EXPECT_EQ(t->ref_cnt(), 1u);

  for (Task *from : {t, src})
    {
      // The copy goes first and the source's own capability second. A successful unmap answers
      // with its three words and label 0, so the raw tag is 3.
      Mword const slot = from == t ? 7 : 1;
      EXPECT_EQ(call(from, 3, qk_msgtag_t(task_tag(3)),
                     {Qk::Task_unmap, Obj_space::Unmap_own, Qk_fpage::obj(slot, 0, 0xf).raw}).raw,
                3u);
      EXPECT_FALSE(from->lookup(slot));
    }
  EXPECT_EQ(x.deletions, 1u);

  // The caller's slot 4 still names src and has to be emptied before src is deleted.
  Reap_list r;
  (void)caller->obj_space()->unmap_caps(4, 1, Obj_space::Unmap_own, Cap_slot::All, r);
  delete src;
}

TEST_F(Task_test, MapsMemoryFromRootPagerAndUnmapsIt)
{
  give(caller, pager0, 5);
  Qk_fpage const fp = Qk_fpage::mem(0x00400000, 20, Qk_fpage::RWX);
  EXPECT_EQ(map(5, fp, 0x20000000).raw, 0u);
  // 0x20000000 maps to 0x00400000, so the offset 0x12345 leads to 0x00412345.
  EXPECT_EQ(t->virt_to_phys(0x20012345), 0x00412345u);

  // A write-protect leaves the mapping; the flexpage returns with the
  // access bits found in its rights bits.
  Mword const ro = Qk_fpage::mem(0x20000000, 20, Qk_fpage::W).raw | 0;
  qk_msgtag_t r = invoke(3, task_tag(4),
                         {Qk::Task_unmap, 0x80000000, ro, Qk_fpage::mem(0x30000000, 12, 7).raw});
  // The result keeps the word count of the request but not its protocol label.
  EXPECT_EQ(r.raw, Mword(task_tag(4) & 0xffff));
  // Nothing has accessed the pages, so the low bits come back as 0. The same holds for the second
  // flexpage, where nothing is mapped.
  EXPECT_EQ(utcb.mr[2], ro & ~Mword(0xf));
  EXPECT_EQ(utcb.mr[3], Qk_fpage::mem(0x30000000, 12, 0).raw);
  Page::Attr a;
  ASSERT_TRUE(t->v_lookup(0x20000000, nullptr, nullptr, &a));
  // The rights in an unmap flexpage are the ones to take away, here W.
  EXPECT_FALSE(a.rights & Page::W);

  // Taking all three rights away removes the mapping itself.
  r = invoke(3, task_tag(3), {Qk::Task_unmap, 0x80000000, Qk_fpage::mem(0x20000000, 20, 7).raw});
  EXPECT_EQ(r.raw, Mword(task_tag(3) & 0xffff));
  EXPECT_EQ(t->virt_to_phys(0x20012345), Invalid_address);

  Reap_list rl;
  (void)caller->obj_space()->unmap_caps(5, 1, Obj_space::Unmap_own, Cap_slot::All, rl);
}

TEST_F(Task_test, RightsOfChangingOperations)
{
  Test_quota sq(0x100000);
  Task *src = new_task(&sq);
  Fake_object x;
  give(src, &x, 1);
  give(caller, src, 4);
  // The same source task again, but through a capability that lacks the control right.
  give(caller, src, 6, 1);

  struct Case
  {
    char const *what;
    Mword rights;
    Mword src_slot;
  };
  // Rights 1 is write alone and 2 is control alone. The target needs both. In the last case the
  // target has them, and the missing control right on the source is enough for a refusal.
  Case const cases[] = {
    {"map without the control right", 1, 4},
    {"map without the write right", 2, 4},
    {"map from a source without the control right", 3, 6},
  };
  for (Case const &c : cases)
    {
      SCOPED_TRACE(c.what);
      EXPECT_EQ(map(c.src_slot, Qk_fpage::obj(1, 0, 0xf), 7 << 12, c.rights).raw, label_tag(-1));
      EXPECT_FALSE(t->lookup(7));
    }
  give(t, &x, 9);
  // Unmapping and adding memory are refused in the same way, and the checks after them show that
  // nothing was changed.
  EXPECT_EQ(invoke(1, task_tag(3), {Qk::Task_unmap, Obj_space::Unmap_own,
                                    Qk_fpage::obj(9, 0, 0xf).raw}).raw,
            label_tag(-1));
  EXPECT_EQ(t->lookup(9), &x);
  EXPECT_EQ(invoke(1, task_tag(2), {Qk::Task_add_ku_mem, Qk_fpage::mem(0x10000000, 12, 0).raw}).raw,
            label_tag(-1));
  EXPECT_FALSE(t->find_ku_mem(0x10000000, 0x1000));

  // Both of src's slots in the caller, 4 and 6, are within the three slots from 4 on.
  Reap_list r;
  (void)t->obj_space()->unmap_caps(9, 1, Obj_space::Unmap_own, Cap_slot::All, r);
  (void)caller->obj_space()->unmap_caps(4, 3, Obj_space::Unmap_own, Cap_slot::All, r);
  delete src;
}

TEST_F(Task_test, MalformedInvocationsAnswerTheirError)
{
  Fake_object x;
  give(caller, &x, 8);
  // Slot 4 names t itself, so that the cases below have a valid source task at hand, and slot 8 an
  // object that is no task.
  give(caller, t, 4);
  struct Case
  {
    char const *what;
    Mword tag;
    std::initializer_list<Mword> words;
    Mword r0, error;
  };
  Mword const fp = Qk_fpage::obj(1, 0, 0xf).raw;
  // Words beyond what the tag counts are ignored: without an item in the tag, a map fails even if
  // the next two words name slot 4. In the last map case, 62 words and the two of an item make 64,
  // past the message registers. Only the item of the wrong type is reported through the error flag
  // and utcb.error.
  Case const cases[] = {
    {"wrong protocol", qk_msgtag_t(-12, 1, 0, 0).raw, {Qk::Task_cap_test}, label_tag(-39), 0},
    {"no words", task_tag(0), {}, label_tag(-1001), 0},
    {"unknown operation", task_tag(1), {9}, label_tag(-38), 0},
    {"map with two words", task_tag(2, 1), {Qk::Task_map, 0}, label_tag(-1001), 0},
    {"map without item", task_tag(3), {Qk::Task_map, 0, fp}, label_tag(-22), 0},
    {"map without item, the words after naming a task", task_tag(3),
     {Qk::Task_map, 0, fp, 8, Qk_fpage::obj(4, 0, 0).raw}, label_tag(-22), 0},
    {"map item not a capability flexpage", task_tag(3, 1),
     {Qk::Task_map, 0, fp, 8, Qk_fpage::mem(0x4000, 12, 0).raw}, Err_flag, 8},
    {"map from an empty slot", task_tag(3, 1), {Qk::Task_map, 0, fp, 8, Qk_fpage::obj(20, 0, 0).raw},
     label_tag(-22), 0},
    {"map from a slot beyond the space", task_tag(3, 1),
     {Qk::Task_map, 0, fp, 8, Qk_fpage::obj(0xfffff, 0, 0).raw}, label_tag(-22), 0},
    {"map from a non-task", task_tag(3, 1), {Qk::Task_map, 0, fp, 8, Qk_fpage::obj(8, 0, 0).raw},
     label_tag(-22), 0},
    {"map item past the message registers", task_tag(62, 1), {Qk::Task_map, 0, fp},
     label_tag(-1002), 0},
    {"unmap with one word", task_tag(1), {Qk::Task_unmap}, label_tag(-1001), 0},
  };
  for (Case const &c : cases)
    {
      SCOPED_TRACE(c.what);
      // A fresh UTCB keeps the words of one case from completing the short message of the next.
      utcb = Qk::Utcb{};
      Mword const used = q.current();
      EXPECT_EQ(invoke(3, c.tag, c.words).raw, c.r0);
      EXPECT_EQ(utcb.error, c.error);
      // A refused invocation leaves no charge, no reference and no capability behind.
      EXPECT_EQ(q.current(), used);
      EXPECT_EQ(t->ref_cnt(), 1u);
      for (Mword s = 0; s < 16; ++s)
        EXPECT_FALSE(t->lookup(s)) << s;
    }
  // A task answers a send-only invocation too.
  EXPECT_EQ(invoke(3, task_tag(1), {9}, 1).raw, label_tag(-38));

  Reap_list r;
  (void)caller->obj_space()->unmap_caps(4, 5, Obj_space::Unmap_own, Cap_slot::All, r);
}

TEST_F(Task_test, DyingTaskRefusesMapAndUnmap)
{
  Test_quota sq(0x100000);
  Task *src = new_task(&sq);
  Fake_object x;
  give(src, &x, 1);
  give(caller, src, 4);
  Reap_list r;
  // This starts the deletion only. The Task stays in memory until TearDown, so it can still be
  // invoked.
  t->initiate_deletion(r);

  EXPECT_EQ(map(4, Qk_fpage::obj(1, 0, 0xf), 7 << 12).raw, label_tag(-22));
  EXPECT_FALSE(t->lookup(7));
  // The two operations refuse differently: the map answers with a negative label, the unmap with
  // the error flag and a reason in the UTCB.
  EXPECT_EQ(invoke(3, task_tag(2), {Qk::Task_unmap, 0}).raw, Err_flag);
  EXPECT_EQ(utcb.error, 4u);

  (void)caller->obj_space()->unmap_caps(4, 1, Obj_space::Unmap_own, Cap_slot::All, r);
  delete src;
}

// The capability area's tables are the task's; everything else above
// user space is the kernel's and stays.
TEST_F(Task_test, DeletionFreesOnlyItsOwnTables)
{
  // A table that the kernel's directory holds in the capability area when
  // the task is made is shared with it, never the task's.
  constexpr unsigned Shared_cap_entry = Task::Cap_dir_first + 1;
  void *shared = Kmem_alloc::allocator()->alloc(Pagetable::Table_size);
  ASSERT_TRUE(shared);
  std::memset(shared, 0, Pagetable::Table_size);
  Mword const shared_entry =
    Pagetable::table_entry(Mem_layout::pmem_to_phys(reinterpret_cast<Address>(shared)));
  Page_dir_fake::entries[Shared_cap_entry] = shared_entry;

  // Empty slabs are given back before both readings of avail(), or cached ones would make the
  // readings differ without a leak.
  Kmem_slab::reap_all(true);
  unsigned long const avail = Kmem_alloc::allocator()->avail();
  Test_quota dq(0x100000);
  Task *d = new_task(&dq);
  EXPECT_EQ(d->dir()[Shared_cap_entry], shared_entry);
  Fake_object x;
  // The first and the last slot, so that tables are needed at both ends of the capability area:
  // directory entries 0xf50 and 0xf5f below.
  give(d, &x, 0);
  give(d, &x, 0xfffff);
  // Lies in the last megabyte below the kernel's part, directory entry 0xbff, so freeing the user
  // tables must reach up to that entry.
  ASSERT_EQ(d->alloc_ku_mem(Qk_fpage::mem(0xbfff0000, 12, 0)), 0);
  EXPECT_EQ(d->dir()[Kernel_table_entry], Page_dir_fake::entries[Kernel_table_entry]);
  EXPECT_EQ(Pagetable::dir_kind(d->dir()[0xf50]), Pagetable::Kind::Table);
  EXPECT_EQ(Pagetable::dir_kind(d->dir()[0xf5f]), Pagetable::Kind::Table);

  Reap_list r;
  (void)d->obj_space()->unmap_caps(0, 0x100000, Obj_space::Unmap_own, Cap_slot::All, r);
  delete d;
  EXPECT_EQ(dq.current(), 0u);
  Kmem_slab::reap_all(true);
  EXPECT_EQ(Kmem_alloc::allocator()->avail(), avail);
  EXPECT_EQ(Page_dir_fake::entries[Shared_cap_entry], shared_entry);

  // SetUp does not touch the entries of the capability area. One left here would hand the freed
  // table to the tasks of later tests.
  Page_dir_fake::entries[Shared_cap_entry] = 0;
  Kmem_alloc::allocator()->free(Pagetable::Table_size, shared);
}

TEST_F(Task_test, DestroyUnmapsBothSpaces)
{
  Fake_object x, y;
  give(t, &x, 1);
  give(caller, &y, 2);
  give(caller, pager0, 5);
  ASSERT_EQ(map(5, Qk_fpage::mem(0x00400000, 20, 7), 0x20000000).raw, 0u);
  // y comes without the delete flag: only the task's own reference goes.
  ASSERT_EQ(obj_map(caller->obj_space(), 2, 1, t->obj_space(), 2, reap, false,
                    Unsigned8(Cap_slot::All & ~Cap_slot::Delete)).raw(), 0u);

  Reap_list dying;
  // Empties both spaces but does not free t, which TearDown still deletes. The only capability to
  // x was in t, so x is deleted, while y lives on through the caller's slot 2.
  t->destroy(dying);
  EXPECT_FALSE(t->lookup(1));
  EXPECT_FALSE(t->lookup(2));
  EXPECT_EQ(x.deletions, 1u);
  EXPECT_EQ(y.deletions, 0u);
  EXPECT_EQ(caller->lookup(2), &y);
  EXPECT_EQ(t->virt_to_phys(0x20000000), Invalid_address);

  (void)caller->obj_space()->unmap_caps(0, 8, Obj_space::Unmap_own, Cap_slot::All, dying);
}

TEST_F(Task_test, RootPagerSpaceIsTheIdentity)
{
  for (Page_number vpn : {0x0u, 0x12345u, 0xbffffu, 0xc0001u, 0xf5000u, 0xfffffu})
    {
      SCOPED_TRACE(vpn);
      // Starts at 1 because page 0 must give address 0: an output that was not written would show.
      Phys_addr p = 1;
      Page_order o = 0;
      Page::Attr a;
      ASSERT_TRUE(pager0->lookup_for_map(vpn, &p, &o, &a));
      EXPECT_EQ(o, 20u);
      // The answer is the start of a 1 MiB block: page 0x12345 is address 0x12345000, and the
      // block begins at 0x12300000.
      EXPECT_EQ(p, (Phys_addr(vpn) << 12) & 0xfff00000);
      EXPECT_EQ(a, (Page::Attr{0x0f, 0x20, 0}));
      EXPECT_TRUE(pager0->lookup_for_map(vpn, nullptr, nullptr, nullptr));
      // Unlike the look-up, this keeps the offset within the block: 0x12345123 translates to
      // itself.
      EXPECT_EQ(pager0->virt_to_phys(Virt_addr(vpn) << 12 | 0x123), Virt_addr(vpn) << 12 | 0x123);
    }
  Mem_space *ps = pager0, *ts = t;
  EXPECT_TRUE(ps->is_pager0_space());
  // The limit counts pages: 0x100000 of them are the full 4 GiB, while an ordinary task ends at
  // 0xc0000 pages, which is 3 GiB.
  EXPECT_EQ(ps->map_max_address(), 0x100000u);
  EXPECT_FALSE(ts->is_pager0_space());
  EXPECT_EQ(ts->map_max_address(), 0xc0000u);
  EXPECT_EQ(ts->virt_to_phys(0x12345678), Invalid_address);
  // The cast selects the limit of the capability space, which counts slots.
  EXPECT_EQ(static_cast<Obj_space *>(pager0)->map_max_address(), 0x100000u);
  EXPECT_EQ(kobject_cast<Task>(static_cast<Kobject_iface *>(pager0)), pager0);
  EXPECT_FALSE(kobject_cast<Factory>(static_cast<Kobject_iface *>(pager0)));
}

} // namespace
