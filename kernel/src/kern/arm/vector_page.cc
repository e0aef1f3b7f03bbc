#include "vector_page.h"

#include "kernel_exit.h"
#include "panic.h"
#include "trap_dump.h"

// Placed by the linker script: the page's load address, which is also its
// kernel address less the kernel's base.
extern "C" char _vect_phys[];

namespace {

constexpr Address Kernel_virt = 0xf0000000;

// Physical address of a mapped kernel address, from the MMU itself, so the
// answer is right wherever the image was loaded.
Address phys_of(Address va)
{
  Mword par;
  asm volatile("mcr p15, 0, %1, c7, c8, 0\n\t"   // ATS1CPR
               "isb\n\t"
               "mrc p15, 0, %0, c7, c4, 0"       // PAR
               : "=r"(par) : "r"(va));
  if (par & 1)
    panic("Vector page not mapped at %p", reinterpret_cast<void *>(va));
  return (par & 0xfffff000) | (va & 0xfff);
}

}

void Vector_page::init(Mword *top_mb_table)
{
  Address stored = reinterpret_cast<Address>(_vect_phys) + Kernel_virt;
  top_mb_table[Pt_index] = phys_of(stored) | Pte_attribs;
  asm volatile("dsb ishst\n\t"
               "mcr p15, 0, %0, c8, c3, 3\n\t"   // TLBIMVAAIS
               "mcr p15, 0, %1, c7, c1, 0\n\t"   // ICIALLUIS
               "dsb ish\n\t"
               "isb"
               : : "r"(Virt), "r"(0) : "memory");
}

void vect_kernel_prefetch_abort(Trap_state *ts)
{
  dump_exception(ts);
  enter_kernel_debugger("Kernel prefetch abort");
  panic("Kernel prefetch abort");
}
