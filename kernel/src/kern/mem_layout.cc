/*
 * Translates between physical and kernel virtual addresses through a small table of linear
 * windows, and maps device registers into the device window in 1 MiB sections. Windows are entered
 * with add and then searched in both directions; rejecting overlaps on entry makes each answer
 * unique. mmio_remap first looks for existing sections that cover the request and otherwise takes
 * new ones at mmio_next, which only grows.
 */
#include "mem_layout.h"

#include "config.h"
#include "panic.h"

Mem_layout::Pmem_table Mem_layout::pmem_table;

bool Mem_layout::Pmem_table::add(Address phys, Address virt, unsigned long size)
{
  if (size == 0 || _count >= Max)
    return false;
  // Storing the last offset instead of the size lets a window end at the very top of the address
  // space: 0xfff00000 with size 0x100000 ends at 0xffffffff without wrapping.
  Address last = size - 1;
  if (last > ~phys || last > ~virt)
    return false;
  for (unsigned i = 0; i < _count; ++i)
    {
      Entry const &e = _e[i];
      if (phys <= e.phys + e.size_m1 && e.phys <= phys + last)
        return false;
      if (virt <= e.virt + e.size_m1 && e.virt <= virt + last)
        return false;
    }
  _e[_count++] = Entry{phys, virt, last};
  return true;
}

Address Mem_layout::Pmem_table::phys_to_pmem(Address pa) const
{
  for (unsigned i = 0; i < _count; ++i)
    if (_e[i].phys <= pa && pa - _e[i].phys <= _e[i].size_m1)
      return _e[i].virt + (pa - _e[i].phys);
  return Invalid_address;
}

Address Mem_layout::Pmem_table::pmem_to_phys(Address va) const
{
  for (unsigned i = 0; i < _count; ++i)
    if (_e[i].virt <= va && va - _e[i].virt <= _e[i].size_m1)
      return _e[i].phys + (va - _e[i].virt);
  return Invalid_address;
}

namespace {
// Next unused section of the device window; mappings are never removed.
Address mmio_next = Mem_layout::Registers_map_start;
}

Address Kmem::mmio_remap(Address phys, size_t size, bool cacheable, bool executable)
{
  constexpr Address S = Config::SUPERPAGE_SIZE;
  Address first = phys & ~(S - 1);
  // Computed in 64 bits so that a range ending at 4 GiB does not wrap. For phys 0x101ff000 and
  // size 0x2000, first is 0x10100000, end is 0x10300000, n is 2 and offset is 0xff000.
  Unsigned64 end = (Unsigned64(phys) + (size ? size : 1) + S - 1) & ~Unsigned64(S - 1);
  unsigned n = (end - first) / S;
  Address offset = phys & (S - 1);

  // Reuse needs n consecutive sections that map n consecutive physical sections.
  for (Address v = Mem_layout::Registers_map_start;
       Mem_layout::Registers_map_end - v >= n * S; v += S)
    {
      unsigned i = 0;
      for (; i < n; ++i)
        {
          Section_pte pte = section_pte(v + i * S);
          if (!pte.is_valid() || pte.phys() != first + i * S)
            break;
        }
      if (i == n)
        return v | offset;
    }

  Address start = mmio_next;
  for (unsigned i = 0; i < n; ++i)
    {
      Address dm = mmio_next;
      // Checked for each section, since the window can run out in the middle of a request.
      assert(dm < Mem_layout::Registers_map_end);
      Section_pte m = section_pte(dm);
      assert(!m.is_valid());
      set_section(dm, (first + i * S) | Mmio_section_attr
                        | (cacheable ? Section_c : 0) | (executable ? 0 : Section_xn));
      mmio_next += S;
    }
  return start | offset;
}
