#include "cpu_cache.h"

#include "mem_unit.h"
#include "proc.h"

namespace {

// Each instruction may fault on an unmapped user line; the fault path
// skips it while the thread is marked as inside a memory operation.
template<typename Op>
void by_line(Address start, Address end, unsigned line, Op op)
{
  for (Address a = start & ~Address(line - 1); a < end; a += line)
    op(a);
  Proc::dsb();
}

}

void Cpu_cache::clean_dcache(Address start, Address end)
{
  by_line(start, end, Mem_unit::dcache_line_size(), [](Address a)
          { asm volatile("mcr p15, 0, %0, c7, c10, 1" : : "r"(a) : "memory"); });  // DCCMVAC
}

void Cpu_cache::clean_inv_dcache(Address start, Address end)
{
  by_line(start, end, Mem_unit::dcache_line_size(), [](Address a)
          { asm volatile("mcr p15, 0, %0, c7, c14, 1" : : "r"(a) : "memory"); });  // DCCIMVAC
}

void Cpu_cache::inv_icache(Address start, Address end)
{
  by_line(start, end, Mem_unit::icache_line_size(), [](Address a)
          { asm volatile("mcr p15, 0, %0, c7, c5, 1" : : "r"(a) : "memory"); });  // ICIMVAU
}

void Cpu_cache::inv_icache_all()
{
  Mem_unit::inv_icache_all();
  Proc::dsb();
}

void Cpu_cache::clean_inv_dcache_all()
{
  Mem_unit::clean_inv_dcache_all();
  Proc::dsb();
}
