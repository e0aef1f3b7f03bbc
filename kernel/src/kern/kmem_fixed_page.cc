/*
 * Backs fixed kernel addresses with single pages. map_fixed_page takes a page from the kernel
 * allocator, finds or creates the second-level table for the address and enters the descriptor
 * with set_page; if no table can be had, the page goes back.
 */
#include "kmem_fixed_page.h"

#include <string.h>

#include "kmem_alloc.h"
#include "panic.h"
#include "ram_quota.h"

namespace {

constexpr Address Page_size = 0x1000;
constexpr Mword Table_phys_mask = 0xfffffc00;

[[nodiscard]] Mword *new_table(Address virt)
{
  if (!Ram_quota::root->alloc(Kmem::Table_size))
    return nullptr;
  auto *table = static_cast<Mword *>(Kmem_alloc::allocator()->alloc(Kmem::Table_size));
  if (!table)
    {
      Ram_quota::root->free(Kmem::Table_size);
      return nullptr;
    }
  memset(table, 0, Kmem::Table_size);
  // The cleared table has to be visible to the table walk before the section entry points to it,
  // or the walk could read stale descriptors.
  Kmem::sync_table(table, Kmem::Table_size);
  Kmem::set_section(virt, Mem_layout::pmem_to_phys(Address(table)) | Kmem::First_level_table);
  return table;
}

[[nodiscard]] constexpr unsigned page_index(Address virt) { return (virt >> 12) & 0xff; }

}

Mword *Kmem::kernel_page_table(Address virt)
{
  Section_pte e = section_pte(virt);
  switch (e.raw() & 3)
    {
    case 0:
      return new_table(virt);
    case First_level_table:
      return reinterpret_cast<Mword *>(Mem_layout::phys_to_pmem(e.raw() & Table_phys_mask));
    default:
      return nullptr;
    }
}

void Kmem::set_page(Mword *table, Address virt, Mword pte)
{
  Mword *e = &table[page_index(virt)];
  *e = pte;
  sync_table(e, sizeof(*e));
  flush_page_translation(virt & ~(Page_size - 1));
}

Address Kmem::map_fixed_page(Address virt, bool zero, bool user)
{
  Kmem_alloc *alloc = Kmem_alloc::allocator();
  void *page = alloc->alloc(Page_size);
  if (!page)
    return 0;
  // Invalidation drops cached lines without writing them back, so it has to precede the memset
  // below, whose zeros could otherwise be lost.
  inv_page_caches(page);

  virt &= ~(Page_size - 1);
  Mword *table = kernel_page_table(virt);
  if (!table)
    {
      alloc->free(Page_size, page);
      return 0;
    }

  // Cleared through the pool window: the same memory with the same
  // cache attributes as the new address.
  if (zero)
    memset(page, 0, Page_size);
  set_page(table, virt, Mem_layout::pmem_to_phys(Address(page)) | (user ? Pte_user_rw : Pte_kernel_rw));
  return virt;
}
