// The kernel memory code's access to the kernel's first-level page table.

#include "config.h"
#include "mem_layout.h"
#include "panic.h"
#include "proc.h"

// The start-up's first-level table (4096 entries, 16 KiB aligned) and the
// end of the kernel image, both from the kernel's link.
extern "C" Mword kernel_page_directory[4096];
extern "C" char _kernel_image_end[];

Kmem::Section_pte Kmem::section_pte(Address virt)
{
  return Section_pte(kernel_page_directory[virt >> Config::SUPERPAGE_SHIFT]);
}

void Kmem::set_section(Address virt, Mword entry)
{
  set_section(kernel_page_directory, virt, entry);
}

void Kmem::set_section(Mword *dir, Address virt, Mword entry)
{
  Mword *e = &dir[virt >> Config::SUPERPAGE_SHIFT];
  *e = entry;
  // Clean the entry to the point of unification for the table walk, then
  // drop stale translations of the section on every CPU and ASID.
  asm volatile("mcr p15, 0, %0, c7, c11, 1" : : "r"(e) : "memory");
  Proc::dsb();
  asm volatile("mcr p15, 0, %0, c8, c3, 3" : : "r"(virt & ~Address(0xfff)) : "memory");
  Proc::dsb();
  Proc::isb();
}

void Mem_layout::add_image_window()
{
  Kmem::Section_pte pte = Kmem::section_pte(Kernel_image_virt);
  assert(pte.is_valid());
  Address end = (reinterpret_cast<Address>(_kernel_image_end) + Config::SUPERPAGE_SIZE - 1)
                & ~Address(Config::SUPERPAGE_SIZE - 1);
  bool entered = add_pmem(pte.phys(), Kernel_image_virt, end - Kernel_image_virt);
  assert(entered);
}
