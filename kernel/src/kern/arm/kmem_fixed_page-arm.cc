// The board's maintenance for fixed kernel pages.

#include "kmem_fixed_page.h"

#include "mem_unit.h"
#include "proc.h"

void Kmem::sync_table(void const *p, size_t size)
{
  Mem_unit::clean_dcache_pou(p, static_cast<char const *>(p) + size);
  Proc::dsb();
}

void Kmem::flush_page_translation(Address virt)
{
  // The new table entry must be complete before the invalidation, or a walk could bring the old
  // translation back.
  Proc::dsb();
  asm volatile("mcr p15, 0, %0, c8, c3, 3" : : "r"(virt & ~Address(0xfff)) : "memory");  // TLBIMVAAIS
  Proc::dsb();
  Proc::isb();
}

void Kmem::inv_page_caches(void const *page)
{
  Address const line = Mem_unit::dcache_line_size();
  Address const start = Address(page) & ~(line - 1);
  // Invalidates without writing back: dirty lines of the page are lost, so its contents must
  // already be in memory.
  for (Address a = start; a < Address(page) + 0x1000; a += line)
    asm volatile("mcr p15, 0, %0, c7, c6, 1" : : "r"(a) : "memory");  // DCIMVAC
  Mem_unit::inv_icache_all();
  Proc::dsb();
}
