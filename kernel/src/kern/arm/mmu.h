#pragma once
// The translation registers of the running CPU and the TLB maintenance
// that address spaces need. Invalidation uses the inner-shareable forms,
// so it reaches every CPU.

#include "mem_unit.h"
#include "proc.h"
#include "types.h"

class Mmu final
{
public:
  // Table walks inner and outer write-back write-allocate, shareable, inner shareable.
  static constexpr Mword Ttbr_attr = 0x6a;

  // Run on the table at ttbr0 (with its attribute bits) under hardware
  // ASID asid. ASID 0, never handed out, is held while the base changes,
  // so no walk of the new table is tagged with the old ASID.
  static void switch_space(Mword ttbr0, Mword asid)
  {
    Mem_unit::btc_inv();
    Proc::dsb();
    set_contextidr(0);
    asm volatile("mcr p15, 0, %0, c2, c0, 0" : : "r"(ttbr0) : "memory");
    Proc::isb();
    set_contextidr(asid);
    Mem_unit::btc_inv();
    Proc::dsb();
    Proc::isb();
  }

  // Every TLB entry tagged with asid and the branch predictor, on all CPUs.
  static void tlb_inv_asid(Mword asid)
  {
    Proc::dsb();
    Mem_unit::btc_inv();
    asm volatile("mcr p15, 0, %0, c8, c3, 2" : : "r"(asid) : "memory");
    Proc::dsb();
    Proc::isb();
  }

  // The whole TLB and the branch predictor, on all CPUs.
  static void tlb_inv_all()
  {
    Proc::dsb();
    Mem_unit::btc_inv();
    Mem_unit::tlb_inv_all_is();
    Proc::dsb();
    Proc::isb();
  }

private:
  static void set_contextidr(Mword v)
  {
    asm volatile("mcr p15, 0, %0, c13, c0, 1" : : "r"(v) : "memory");
    Proc::isb();
  }
};
