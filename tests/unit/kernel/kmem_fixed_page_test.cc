/*
 * Tests mapping single pages at fixed kernel addresses through a fake first-level table.
 * map_fixed_page needs a second-level table for the megabyte, charged to the root quota, and a
 * page from the kernel heap; the tests read the resulting entries back by walking the tables as
 * hardware would. The fixture clears the fakes and swaps in its own quota, so charges start from
 * zero.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "kmem_alloc.h"
#include "kmem_fixed_page.h"
#include "kmem_fixed_page_fake.h"
#include "kmem_pool.h"
#include "mem_layout.h"
#include "obj_space_fakes.h"
#include "page_dir_fake.h"
#include "ram_quota.h"

namespace {

class FixedPage : public ::testing::Test
{
protected:
  void SetUp() override
  {
    Kmem_pool::setup_default();
    Page_dir_fake::clear();
    Kmem_fixed_page_fake::clear();
    saved_root = Ram_quota::root;
    Ram_quota::root = &quota;
  }

  // The quota is a member of the fixture, so the global pointer must not outlive it.
  void TearDown() override { Ram_quota::root = saved_root; }

  // The second-level entry of virt, through the fake first-level table.
  static Mword pte(Address virt)
  {
    Mword e = Page_dir_fake::entries[virt >> 20];
    auto *table = reinterpret_cast<Mword *>(Mem_layout::phys_to_pmem(e & 0xfffffc00));
    // For 0xfa0ff000 the first-level index is 0xfa0 and the index here 0xff.
    return table[(virt >> 12) & 0xff];
  }

  static unsigned char const *page_of(Mword pte)
  { return reinterpret_cast<unsigned char const *>(Mem_layout::phys_to_pmem(pte & 0xfffff000)); }

  Fake_quota quota{0x10000};
  Ram_quota *saved_root = nullptr;
};

TEST_F(FixedPage, PagesOfOneMegabyteShareOneChargedTable)
{
  EXPECT_EQ(Kmem::map_fixed_page(0xfa001000, false, false), 0xfa001000u);
  EXPECT_EQ(Kmem::map_fixed_page(0xfa0ff000, false, true), 0xfa0ff000u);

  EXPECT_EQ(quota.current(), Kmem::Table_size);
  // The second page reuses the table, so the first-level entry is written once.
  EXPECT_EQ(Page_dir_fake::writes, 1u);
  EXPECT_EQ(Page_dir_fake::entries[0xfa0] & 3, Kmem::First_level_table);
  EXPECT_EQ(pte(0xfa001000) & 0xfff, Kmem::Pte_kernel_rw);
  EXPECT_EQ(pte(0xfa0ff000) & 0xfff, Kmem::Pte_user_rw);
  EXPECT_NE(pte(0xfa001000) & 0xfffff000, pte(0xfa0ff000) & 0xfffff000);
  EXPECT_EQ(pte(0xfa002000), 0u);
  EXPECT_EQ(Kmem_fixed_page_fake::flushed, (std::vector<Address>{0xfa001000, 0xfa0ff000}));
  EXPECT_EQ(Kmem_fixed_page_fake::cache_invalidations, 2u);

  // A second megabyte needs a table of its own.
  EXPECT_EQ(Kmem::map_fixed_page(0xfa100000, false, false), 0xfa100000u);
  EXPECT_EQ(quota.current(), 2 * Kmem::Table_size);
}

TEST_F(FixedPage, ZeroClearsThePage)
{
  void *p = Kmem_alloc::allocator()->alloc(0x1000);
  ASSERT_NE(p, nullptr);
  // Leaves non-zero bytes in the pool, so that a recycled page does not pass as cleared by chance.
  std::memset(p, 0xa5, 0x1000);
  Kmem_alloc::allocator()->free(0x1000, p);

  ASSERT_EQ(Kmem::map_fixed_page(0xfa003000, true, false), 0xfa003000u);
  unsigned char const *page = page_of(pte(0xfa003000));
  for (unsigned i = 0; i < 0x1000; ++i)
    ASSERT_EQ(page[i], 0) << i;
}

TEST_F(FixedPage, SectionOrMissingQuotaGivesNoPage)
{
  // A section maps the whole megabyte directly, leaving no second-level table to put a page in;
  // the entry must survive unchanged.
  Page_dir_fake::entries[0xfb0] = 0xfb000000 | Kmem::Heap_section_attr;
  EXPECT_EQ(Kmem::map_fixed_page(0xfb000000, true, false), 0u);
  EXPECT_EQ(Page_dir_fake::entries[0xfb0], 0xfb000000 | Kmem::Heap_section_attr);
  EXPECT_EQ(Kmem::kernel_page_table(0xfb000000), nullptr);

  // One byte short of a table: the call must fail without leaving a charge, an entry or a flush
  // behind.
  Fake_quota tight(Kmem::Table_size - 1);
  Ram_quota::root = &tight;
  EXPECT_EQ(Kmem::map_fixed_page(0xfc000000, false, false), 0u);
  EXPECT_EQ(tight.current(), 0u);
  EXPECT_EQ(Page_dir_fake::entries[0xfc0], 0u);
  EXPECT_EQ(Page_dir_fake::writes, 0u);
  EXPECT_TRUE(Kmem_fixed_page_fake::flushed.empty());
}

TEST_F(FixedPage, ExistingTableIsFoundAgain)
{
  Mword *t = Kmem::kernel_page_table(0xfff00000);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(Kmem::kernel_page_table(0xffff0000), t);
  // The address is rounded down to its page, 0xfffff000, which is entry 0xff.
  Kmem::set_page(t, 0xfffff123, 0x12345000 | Kmem::Pte_user_rx);
  EXPECT_EQ(t[0xff], 0x12345000 | Kmem::Pte_user_rx);
  EXPECT_EQ(Kmem_fixed_page_fake::flushed, std::vector<Address>{0xfffff000});
  EXPECT_EQ(quota.current(), Kmem::Table_size);
}

} // namespace
