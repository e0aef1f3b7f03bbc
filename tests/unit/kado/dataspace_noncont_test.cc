// Non-contiguous dataspaces: layouts by size, pages on demand, and pages
// shared copy-on-write with their reference counts and quotas.

#include <gtest/gtest.h>

#include <string.h>

#include "dataspace_noncont.h"
#include "exceptions.h"
#include "fake_sys.h"
#include "kado_test.h"
#include "page_alloc.h"
#include "pages.h"
#include "malloc.h"
#include "quota.h"

using namespace Kado;

namespace {

class Noncont_test : public Kado_test {};

TEST_F(Noncont_test, LayoutBySize)
{
  struct Case
  {
    uint32_t size;
    char const *kind;
    size_t table;  // bytes of tables
  } const cases[] = {
    { 4096, "one", 0 },
    { 4097, "small", 1024 },
    { 1024 * 1024, "small", 1024 },
    { 1024 * 1024 + 1, "small", 2048 },
    { 4 << 20, "small", 4096 },
    { (4 << 20) + 1, "big", 1024 },
    { 0x7fffffff, "big", 2048 },
  };
  for (auto const &c : cases)
    {
      Q_alloc a(0);
      Dataspace_noncont *ds = Dataspace_noncont::create(&a, c.size, 7);
      char const *kind = dynamic_cast<Mem_one_page *>(ds) ? "one"
                         : dynamic_cast<Mem_small *>(ds) ? "small" : "big";
      EXPECT_STREQ(kind, c.kind) << c.size;
      EXPECT_EQ(a.quota().used(), 4096 + c.table) << c.size;  // object page and tables
      EXPECT_EQ(ds->flags(), 0x107u);
      EXPECT_EQ(ds->page_shift(), 12u);
      delete ds;
      EXPECT_EQ(a.quota().used(), 0u);
    }
}

TEST_F(Noncont_test, BigMakesSecondLevelsOnTouch)
{
  Q_alloc a(0);
  auto *ds = static_cast<Mem_big *>(Dataspace_noncont::create(&a, (4 << 20) + 1, 7));
  EXPECT_FALSE(ds->has_second_level(4 << 20));
  EXPECT_EQ(ds->page(4 << 20).raw, 0u);
  EXPECT_FALSE(ds->has_second_level(4 << 20));
  EXPECT_EQ(a.quota().used(), 4096u + 1024);

  Dataspace::Span s;
  ASSERT_EQ(ds->span_at(4 << 20, Dataspace::Access_read, &s), 0);
  EXPECT_TRUE(ds->has_second_level(4 << 20));
  EXPECT_FALSE(ds->has_second_level(0));
  EXPECT_EQ(s.left, 4096u);
  EXPECT_EQ(*reinterpret_cast<char *>(s.addr), 0);
  EXPECT_EQ(a.quota().used(), 4096u + 1024 + 4096 + 4096);  // second level and page
  EXPECT_EQ(ds->span_at((4 << 20) + 1, Dataspace::Access_read, &s), -34);
  delete ds;
  EXPECT_EQ(a.quota().used(), 0u);
}

TEST_F(Noncont_test, PagesOnDemand)
{
  Q_alloc a(0);
  Dataspace_noncont *ds = Dataspace_noncont::create(&a, 0x5000, 7);
  size_t const table = a.quota().used();

  Dataspace::Span s;
  ASSERT_EQ(ds->span_at(0x1234, Dataspace::Access_write, &s), 0);
  EXPECT_EQ(s.addr & 0xfff, 0x234u);
  EXPECT_EQ(s.left, 0x1000u - 0x234);
  EXPECT_EQ(Pages::ref_count(reinterpret_cast<void *>(s.addr)), 1u);
  EXPECT_EQ(a.quota().used(), table + 4096);

  // A map gives one 4 KiB flexpage with the rights asked for.
  Dataspace::Fpage_at f;
  ASSERT_EQ(ds->map_fpage(0x1000, 4, 0, 0, 0xffffffff, &f), 0);
  EXPECT_EQ(f.fp.mem_address(), s.addr & ~0xfffu);
  EXPECT_EQ(f.fp.order(), 12u);
  EXPECT_EQ(f.fp.rights(), 4u);
  EXPECT_EQ(ds->map_fpage(0x5000, 4, 0, 0, 0xffffffff, &f), -34);

  // Pre-allocation: bounds, then every page of the range.
  EXPECT_EQ(ds->pre_allocate(0x5000, 0, 1), -34);
  EXPECT_EQ(ds->pre_allocate(0x1000, 0x4001, 1), -34);
  EXPECT_EQ(a.quota().used(), table + 4096);
  EXPECT_EQ(ds->pre_allocate(0x1800, 0x2000, 1), 0);  // pages 1, 2, 3
  EXPECT_EQ(a.quota().used(), table + 3 * 4096);

  // Clear touches only pages that exist.
  memset(reinterpret_cast<void *>(s.addr), 0x77, 16);
  EXPECT_EQ(ds->clear(0, 0x5000), 0);
  EXPECT_EQ(*reinterpret_cast<char *>(s.addr), 0);
  EXPECT_EQ(a.quota().used(), table + 3 * 4096);
  EXPECT_EQ(ds->page(0).raw, 0u);
  delete ds;
  EXPECT_EQ(a.quota().used(), 0u);
}

// The last page is partly the dataspace's: from behind its size nothing can
// be pre-allocated, however large the request.
TEST_F(Noncont_test, PreAllocationPastTheSizeInTheLastPage)
{
  Q_alloc a(0);
  Dataspace_noncont *ds = Dataspace_noncont::create(&a, 0x1800, 7);
  size_t const table = a.quota().used();
  EXPECT_EQ(ds->pre_allocate(0x1900, 0x10000000, 1), -34);
  EXPECT_EQ(ds->pre_allocate(0x1900, 1, 1), -34);
  EXPECT_EQ(a.quota().used(), table);
  EXPECT_EQ(ds->pre_allocate(0x1800, 0, 1), 0);
  EXPECT_EQ(ds->pre_allocate(0x17ff, 1, 1), 0);  // page 1
  EXPECT_EQ(a.quota().used(), table + 4096);
  delete ds;
}

TEST_F(Noncont_test, QuotaLimitsPages)
{
  Q_alloc a(4096 + 1024 + 100);  // the object's page and a 1 KiB table
  Dataspace_noncont *ds = Dataspace_noncont::create(&a, 0x2000, 7);
  EXPECT_THROW((void)ds->page_for(0, 4), Qk::Out_of_memory);
  EXPECT_EQ(ds->page(0).raw, 0u);
  EXPECT_EQ(a.quota().used(), 4096u + 1024);
  delete ds;
  Q_alloc small(4096 + 512);
  EXPECT_THROW((void)Dataspace_noncont::create(&small, 0x2000, 7), Qk::Out_of_memory);
  EXPECT_EQ(small.quota().used(), 0u);
}

struct Pair
{
  Q_alloc qa{ 0 }, qb{ 0 };
  Dataspace_noncont *a = Dataspace_noncont::create(&qa, 0x3000, 7);
  Dataspace_noncont *b = Dataspace_noncont::create(&qb, 0x3000, 7);
  ~Pair()
  {
    delete a;
    delete b;
  }

  static char *at(Dataspace *ds, uint64_t offset, unsigned access)
  {
    Dataspace::Span s;
    EXPECT_EQ(ds->span_at(offset, access, &s), 0);
    return reinterpret_cast<char *>(s.addr);
  }
};

TEST_F(Noncont_test, CopyOnWriteCounts)
{
  Pair p;
  char *src = Pair::at(p.a, 0x1000, Dataspace::Access_write);
  strcpy(src, "shared");
  size_t const a_used = p.qa.quota().used();
  size_t const b_used = p.qb.quota().used();

  fake_sys.unmaps.clear();
  ASSERT_EQ(copy_dataspace(p.b, 0x1000, p.a, 0x1000, 0x1000), 0);
  auto const &ea = p.a->page(0x1000);
  auto const &eb = p.b->page(0x1000);
  EXPECT_EQ(ea.addr(), eb.addr());
  EXPECT_TRUE(ea.cow());
  EXPECT_TRUE(eb.cow());
  EXPECT_EQ(Pages::ref_count(src), 2u);
  // The clients lose write access to the source page.
  ASSERT_EQ(fake_sys.unmaps.size(), 1u);
  EXPECT_EQ(Qk_fpage(fake_sys.unmaps[0].fp).mem_address(), ea.addr());

  // Reading does not copy.
  EXPECT_EQ(Pair::at(p.b, 0x1000, Dataspace::Access_read), src);

  // The first write through b gives b its own copy.
  fake_sys.unmaps.clear();
  char *bcopy = Pair::at(p.b, 0x1000, Dataspace::Access_write);
  EXPECT_NE(bcopy, src);
  EXPECT_STREQ(bcopy, "shared");
  EXPECT_FALSE(eb.cow());
  EXPECT_EQ(Pages::ref_count(src), 1u);
  EXPECT_EQ(Pages::ref_count(bcopy), 1u);
  // b's clients may still map the old page: they lose it.
  ASSERT_EQ(fake_sys.unmaps.size(), 1u);
  EXPECT_EQ(Qk_fpage(fake_sys.unmaps[0].fp).mem_address(), ea.addr());
  strcpy(bcopy, "mine");

  // a, now the last holder, writes in place.
  size_t const avail = Page_alloc::get().avail();
  EXPECT_EQ(Pair::at(p.a, 0x1000, Dataspace::Access_write), src);
  EXPECT_FALSE(ea.cow());
  EXPECT_EQ(Page_alloc::get().avail(), avail);
  EXPECT_STREQ(src, "shared");

  // Each quota pays for the pages it holds.
  EXPECT_EQ(p.qa.quota().used(), a_used);
  EXPECT_EQ(p.qb.quota().used(), b_used + 4096);
}

TEST_F(Noncont_test, LastReferenceFreesThePage)
{
  size_t const avail = Page_alloc::get().avail();
  {
    Pair p;
    char *src = Pair::at(p.a, 0, Dataspace::Access_write);
    src[0] = 1;
    ASSERT_EQ(copy_dataspace(p.b, 0, p.a, 0, 0x3000), 0);
    // Absent source pages leave the destination's empty.
    EXPECT_EQ(p.b->page(0x1000).raw, 0u);
    EXPECT_EQ(p.b->page(0).addr(), p.a->page(0).addr());

    // a goes first: b keeps the page and gets its 4 KiB back later.
    fake_sys.unmaps.clear();
    delete p.a;
    p.a = nullptr;
    EXPECT_EQ(p.qa.quota().used(), 0u);
    EXPECT_EQ(Pages::ref_count(src), 1u);
    ASSERT_EQ(fake_sys.unmaps.size(), 1u);   // a's clients lose it
    EXPECT_EQ(src[0], 1);

    fake_sys.unmaps.clear();
    delete p.b;
    p.b = nullptr;
    EXPECT_EQ(p.qb.quota().used(), 0u);
    // The page goes back only after the clients' mappings of it are gone.
    ASSERT_EQ(fake_sys.unmaps.size(), 1u);
    EXPECT_EQ(Qk_fpage(fake_sys.unmaps[0].fp).mem_address(), reinterpret_cast<uintptr_t>(src));
    EXPECT_TRUE(fake_sys.unmaps[0].page_in_use);
    EXPECT_EQ(Pages::ref_count(src), 0u);
  }
  EXPECT_EQ(Page_alloc::get().avail(), avail);
}

TEST_F(Noncont_test, CopyReplacesAndClearKeepsTheOtherHolder)
{
  Pair p;
  char *old_b = Pair::at(p.b, 0, Dataspace::Access_write);
  strcpy(Pair::at(p.a, 0, Dataspace::Access_write), "from a");
  fake_sys.unmaps.clear();
  ASSERT_EQ(copy_dataspace(p.b, 0, p.a, 0, 0x1000), 0);
  // b's old page was its alone: revoked from the clients, then freed.
  ASSERT_EQ(fake_sys.unmaps.size(), 2u);
  EXPECT_EQ(Qk_fpage(fake_sys.unmaps[0].fp).mem_address(), reinterpret_cast<uintptr_t>(old_b));
  EXPECT_TRUE(fake_sys.unmaps[0].page_in_use);
  EXPECT_STREQ(Pair::at(p.b, 0, Dataspace::Access_read), "from a");

  // Clearing b must not clear a's content.
  ASSERT_EQ(p.b->clear(0, 0x1000), 0);
  EXPECT_STREQ(Pair::at(p.a, 0, Dataspace::Access_read), "from a");
  EXPECT_EQ(*Pair::at(p.b, 0, Dataspace::Access_read), 0);

  // Partial pages are copied byte-wise.
  ASSERT_EQ(copy_dataspace(p.b, 0x10, p.a, 0, 7), 0);
  EXPECT_STREQ(Pair::at(p.b, 0x10, Dataspace::Access_read), "from a");
  EXPECT_NE(p.b->page(0).addr(), p.a->page(0).addr());
}

} // namespace
