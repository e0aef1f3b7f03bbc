/*
 * Maintains the caches either whole, by set and way, or by address over a range. Set/way
 * operations act only on the running CPU's caches, while the range functions round the start down
 * to a line, so neighbouring data in the first and last line is covered too.
 */
#include "mem_unit.h"

#include "proc.h"

void Mem_unit::dcache_all(Set_way_op op)
{
  Proc::dsb();

  Mword clidr;
  asm volatile("mrc p15, 1, %0, c0, c0, 1" : "=r"(clidr));
  unsigned const loc = (clidr >> 24) & 7;

  for (unsigned level = 0; level < loc; ++level)
    {
      // 0 no cache, 1 instruction cache only.
      if (((clidr >> (3 * level)) & 7) < 2)
        continue;

      Mword ccsidr;
      // The level selection and the size read belong together: an interrupt that selected another
      // cache in between would yield the wrong geometry.
      Proc::Status s = Proc::cli_save();
      asm volatile("mcr p15, 2, %0, c0, c0, 0 \n isb" : : "r"(level << 1) : "memory");
      asm volatile("mrc p15, 1, %0, c0, c0, 0" : "=r"(ccsidr));
      Proc::sti_restore(s);

      unsigned const line_shift = (ccsidr & 7) + 4;
      unsigned const max_way = (ccsidr >> 3) & 0x3ff;
      unsigned const max_set = (ccsidr >> 13) & 0x7fff;
      // The way number sits at the top of the word. For 32 KiB, 4 ways and 32-byte lines, max_way
      // is 3, so the shift is 30, with max_set 255 and line_shift 5. One way needs no shift, and
      // clz of 0 is undefined.
      unsigned const way_shift = max_way ? __builtin_clz(max_way) : 0;

      for (int way = max_way; way >= 0; --way)
        for (int set = max_set; set >= 0; --set)
          {
            Mword const sw = (Mword(way) << way_shift) | (Mword(set) << line_shift) | (level << 1);
            if (op == Set_way_op::Clean)
              asm volatile("mcr p15, 0, %0, c7, c10, 2" : : "r"(sw) : "memory");
            else
              asm volatile("mcr p15, 0, %0, c7, c14, 2" : : "r"(sw) : "memory");
          }
    }

  // The data must have reached memory before the instruction cache is emptied and refills.
  Proc::dsb();
  inv_icache_all();
  Proc::dsb();
  Proc::isb();
}

void Mem_unit::clean_dcache_all()
{
  dcache_all(Set_way_op::Clean);
}

void Mem_unit::clean_inv_dcache_all()
{
  dcache_all(Set_way_op::Clean_inv);
}

void Mem_unit::clean_dcache_pou(void const *start, void const *end)
{
  Address const line = dcache_line_size();
  for (Address a = Address(start) & ~(line - 1); a < Address(end); a += line)
    asm volatile("mcr p15, 0, %0, c7, c11, 1" : : "r"(a) : "memory");
  Proc::dsb();
}

void Mem_unit::inv_icache(void const *start, void const *end)
{
  Address const line = icache_line_size();
  for (Address a = Address(start) & ~(line - 1); a < Address(end); a += line)
    {
      asm volatile("mcr p15, 0, %0, c7, c5, 1" : : "r"(a) : "memory");
      asm volatile("mcr p15, 0, %0, c7, c5, 7" : : "r"(a) : "memory");
    }
  Proc::dsb();
}
