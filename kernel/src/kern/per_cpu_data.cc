/*
 * Keeps the registered constructors and each CPU's offset from the static area. Offsets must be
 * reset before the first alloc: a zero entry differs from No_area and would count as an area
 * already given.
 */
#include "per_cpu_data.h"

#include <string.h>

#include "kmem_alloc.h"
#include "panic.h"

Smword Per_cpu_data::_offsets[Num_offsets];
Per_cpu_data::Ctor_entry Per_cpu_data::_ctors[Max_ctors];
unsigned Per_cpu_data::_num_ctors;
unsigned Per_cpu_data::_early_ctors;

void Per_cpu_data::register_ctor(Ctor func, void *static_addr)
{
  if (_num_ctors >= Max_ctors)
    panic("out of per_cpu_ctor_space");
  _ctors[_num_ctors++] = Ctor_entry{func, static_addr};
}

void Per_cpu_data::reset_offsets()
{
  for (Smword &o : _offsets)
    o = No_area;
}

void Per_cpu_data::run(unsigned cpu, unsigned from, unsigned to)
{
  assert(valid(cpu));
  for (unsigned i = from; i < to; ++i)
    _ctors[i].func(_ctors[i].static_addr, cpu);
}

bool Per_cpu_data_alloc::alloc(unsigned cpu)
{
  if (cpu >= Num_offsets || _offsets[cpu] != No_area)
    return false;

  if (cpu == 0)
    {
      // Offset 0 makes every per-CPU address the static one.
      _offsets[0] = 0;
      return true;
    }

  // The allocator's smallest request.
  unsigned long size = area_size() < 8 ? 8 : area_size();
  void *block = Kmem_alloc::allocator()->alloc(size);
  if (!block)
    return false;
  memset(block, 0, size);
  // With the static area at 0x1000 and the block at 0x5000 the offset is 0x4000, so a variable at
  // 0x1010 is found at 0x5010.
  _offsets[cpu] = Smword(reinterpret_cast<Address>(block)
                         - reinterpret_cast<Address>(per_cpu_area_start()));
  return true;
}
