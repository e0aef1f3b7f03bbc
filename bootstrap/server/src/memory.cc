/*
 * Looks for free space by clipping RAM ranges to the requested window and asking the list of
 * reserved ranges for a gap there. Both searches stop at the first hit, one going from the front
 * of the RAM list and the other from its back, and return 0 when there is none. dump_ram_map
 * prints the global RAM list, not that of a Memory object.
 */
#include "memory.h"

#include <stdio.h>

#include "support.h"

namespace {

// The boot loader addresses 32 bits: RAM reported above that is not used.
constexpr uint64_t Addressable_end = 1ull << 32;

// Address 0 stands for "nothing found", so it is never handed out.
constexpr uint64_t Lowest_free = 8;

bool usable(Region const &r, uint64_t min_addr, uint64_t max_addr)
{
  return r.end() >= min_addr && r.begin() < max_addr && r.begin() < Addressable_end;
}

// Needs a range that passed `usable` and min_addr <= max_addr, or the start could land beyond the
// end. With the minimum raised to 8, 0x0 to 0xfff becomes 0x8 to 0xfff.
Region search_range(Region const &r, uint64_t min_addr, uint64_t max_addr)
{
  return Region(r.begin() > min_addr ? r.begin() : min_addr,
                r.end() < max_addr ? r.end() : max_addr, "ram for modules");
}

}

uint64_t Memory::find_free_ram(uint64_t size, uint64_t min_addr, uint64_t max_addr,
                               unsigned align)
{
  if (min_addr < Lowest_free)
    min_addr = Lowest_free;
  if (min_addr > max_addr)
    return 0;

  for (Region const *r = ram->begin(); r != ram->end(); ++r)
    {
      if (!usable(*r, min_addr, max_addr))
        continue;
      if (uint64_t a = regions->find_free(search_range(*r, min_addr, max_addr), size, align))
        return a;
    }
  return 0;
}

uint64_t Memory::find_free_ram_rev(uint64_t size, uint64_t min_addr, uint64_t max_addr,
                                   unsigned align)
{
  if (min_addr < Lowest_free)
    min_addr = Lowest_free;
  if (min_addr > max_addr)
    return 0;

  for (Region const *r = ram->end(); r != ram->begin();)
    {
      // end() is one past the last range, so the step back comes before the first read.
      --r;
      if (!usable(*r, min_addr, max_addr))
        continue;
      if (uint64_t a = regions->find_free_rev(search_range(*r, min_addr, max_addr), size, align))
        return a;
    }
  return 0;
}

void dump_ram_map(bool show_total)
{
  uint64_t total = 0;
  for (Region const *r = ram->begin(); r != ram->end(); ++r)
    {
      printf("  RAM: %016llx - %016llx: %lldkB\n",
             static_cast<unsigned long long>(r->begin()),
             static_cast<unsigned long long>(r->end()),
             static_cast<long long>(r->size() >> 10));
      total += r->size();
    }
  // The bytes are summed before the shift, so two ranges of 512 KiB count as 1 MB.
  if (show_total)
    printf("  Total RAM: %lldMB\n", static_cast<long long>(total >> 20));
}
