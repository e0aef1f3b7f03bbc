// The root task's small-object containers and quotas over a host arena of
// pages.
#include <gtest/gtest.h>

#include <set>

#include "exceptions.h"
#include "malloc.h"

namespace {

struct Pages
{
  alignas(4096) char mem[16 * 4096];
  Page_alloc pa;

  Pages() { pa.free(mem, sizeof(mem)); }
};

}

TEST(Malloc, SizeClassesFillWholePages)
{
  struct Case { size_t size, align; unsigned size_class, per_page; };
  Case const cases[] = {
    { 1, 8, 4, 255 }, { 16, 8, 4, 255 }, { 17, 8, 5, 127 }, { 8, 64, 6, 63 },
    { 1000, 8, 10, 3 }, { 1024, 8, 10, 3 },
  };
  for (Case const &c : cases)
    {
      Pages p;
      Kado::Q_alloc q(0, p.pa);
      void *first = q.alloc(c.size, c.align);
      ASSERT_NE(first, nullptr) << c.size;
      Kado::Malloc_page *page = Kado::Malloc_page::of(first);
      EXPECT_EQ(page->size_class(), c.size_class) << c.size;
      EXPECT_EQ(page->capacity(), c.per_page) << c.size;
      // Objects lie from the page's end downward, each aligned to its size.
      EXPECT_EQ(static_cast<char *>(first), page->end_data() - (size_t(1) << c.size_class));
      for (unsigned i = 1; i < c.per_page; ++i)
        EXPECT_EQ(Kado::Malloc_page::of(q.alloc(c.size, c.align)), page);
      EXPECT_NE(Kado::Malloc_page::of(q.alloc(c.size, c.align)), page) << c.size;
      EXPECT_EQ(q.quota().used(), 2 * 4096u);
    }
  Pages p;
  Kado::Q_alloc q(0, p.pa);
  EXPECT_EQ(q.alloc(1025), nullptr);
  EXPECT_EQ(q.alloc(8, 2048), nullptr);
  EXPECT_THROW((void)q.alloc_or_throw(2048), Qk::Out_of_memory);
}

TEST(Malloc, FreedObjectsComeBackAndEmptyPagesGoBack)
{
  Pages p;
  size_t const all = p.pa.avail();
  Kado::Q_alloc q(0, p.pa);
  std::set<void *> objs;
  // Two full pages: a freed object is the only free one.
  for (int i = 0; i < 2 * 255; ++i)
    EXPECT_TRUE(objs.insert(q.alloc(16)).second);
  EXPECT_EQ(q.quota().used(), 2 * 4096u);
  void *one = *objs.begin();
  q.free(one);
  EXPECT_EQ(q.alloc(16), one);
  for (void *o : objs)
    {
      EXPECT_EQ(Kado::Malloc_container::from_ptr(o), &q);
      q.free(o);
    }
  EXPECT_EQ(q.quota().used(), 0u);
  EXPECT_EQ(p.pa.avail(), all);
}

TEST(Malloc, FreeOnAnotherContainerOnlyWarns)
{
  Pages p;
  Kado::Q_alloc a(0, p.pa), b(0, p.pa);
  void *o = a.alloc(32);
  testing::internal::CaptureStdout();
  b.free(o);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "KADO: WARNING: free called on wrong allocator.\n");
  // Still in use: the next object is another one.
  EXPECT_NE(a.alloc(32), o);
}

TEST(Quota, LimitRefusesThePageBeyondIt)
{
  Pages p;
  Kado::Q_alloc q(8192, p.pa);
  ASSERT_TRUE(q.quota().alloc(4096));
  EXPECT_NE(q.get_page(), nullptr);
  EXPECT_EQ(q.quota().used(), 8192u);
  EXPECT_EQ(q.get_page(), nullptr);
  EXPECT_EQ(q.quota().used(), 8192u);

  // Without memory behind it the charge is undone.
  Page_alloc empty;
  Kado::Q_alloc r(0, empty);
  EXPECT_EQ(r.get_page(), nullptr);
  EXPECT_EQ(r.quota().used(), 0u);

  Kado::Quota small(4095);
  EXPECT_FALSE(small.alloc(4096));
  EXPECT_TRUE(small.alloc(4095));
  EXPECT_FALSE(small.alloc(1));
}

TEST(Quota, ReparentChargesTheParentWithWhatTheChildStillUses)
{
  Pages p;
  Kado::Q_alloc parent(0x10000, p.pa);
  // A child of 32 KiB: its limit is charged to the parent.
  ASSERT_TRUE(parent.quota().alloc(0x8000));
  {
    Kado::Q_alloc child(0x8000, p.pa);
    void *kept = child.alloc(64);
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(child.quota().used(), 0x1000u);
    child.reparent(&parent);
    EXPECT_EQ(parent.quota().used(), 0x1000u);
    EXPECT_EQ(Kado::Malloc_container::from_ptr(kept), &parent);
    parent.free(kept);
  }
  EXPECT_EQ(parent.quota().used(), 0u);
}
