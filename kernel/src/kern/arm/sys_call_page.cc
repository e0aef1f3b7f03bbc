#include "sys_call_page.h"

#include <string.h>

#include "init_prio.h"
#include "kmem_alloc.h"
#include "kmem_fixed_page.h"
#include "mem_unit.h"
#include "panic.h"

extern "C" char const sys_call_page_image[];

namespace {

constexpr size_t Page_size = 0x1000;

}

void Sys_call_page::init()
{
  void *page = Kmem_alloc::allocator()->alloc(Page_size);
  if (!page)
    panic("Can't allocate system-call page.");
  memcpy(page, sys_call_page_image, Page_size);
  // The copy becomes code: out to the point of unification.
  char *end = static_cast<char *>(page) + Page_size;
  Mem_unit::clean_dcache_pou(page, end);
  Mem_unit::inv_icache(page, end);

  Mword *table = Kmem::kernel_page_table(Virt);
  if (!table)
    panic("Error mapping syscall page to %p", reinterpret_cast<void *>(Virt));
  Kmem::set_page(table, Virt, Mem_layout::pmem_to_phys(Address(page)) | Kmem::Pte_user_rx);
}

// A default initialiser: after start-up stage 2 has the allocator and the
// top megabyte's table, before any task copies the kernel's entries.
[[gnu::constructor]] INIT_CODE static void init_sys_call_page()
{
  Sys_call_page::init();
}
