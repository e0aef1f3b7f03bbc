#include "cpu.h"

#include "cp15.h"
#include "mem_unit.h"

void Cpu::early_init()
{
  _sctlr = Sctlr;
  // SVC mode with IRQ and FIQ masked.
  asm volatile("msr cpsr_c, #0xd3" ::: "memory");
  Cp15::set_sctlr(_sctlr);
  Mem_unit::clean_dcache_all();
  apply_model();
  Mem_unit::clean_inv_dcache_all();
}
