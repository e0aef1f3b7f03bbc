/*
 * Maps the library page, which lies inside the kernel image, at its fixed user address; a
 * constructor does this during start-up, so no caller has to.
 */
#include "kernel_lib_page.h"

#include "init_prio.h"
#include "kmem_fixed_page.h"
#include "mem_layout.h"
#include "panic.h"

extern "C" char const kernel_lib_page[];

void Kernel_lib_page::map()
{
  Mword *table = Kmem::kernel_page_table(Virt);
  Address phys = Mem_layout::pmem_to_phys(Address(kernel_lib_page));
  if (!table || phys == Invalid_address)
    panic("Error mapping kernel-lib page to %p", reinterpret_cast<void *>(Virt));
  Kmem::set_page(table, Virt, phys | Kmem::Pte_user_rx);
}

[[gnu::constructor]] INIT_CODE static void init_kernel_lib_page()
{
  Kernel_lib_page::map();
}
