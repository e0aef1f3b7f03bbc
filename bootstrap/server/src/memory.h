#pragma once
// Free-RAM search over the RAM list and the list of reserved ranges.

#include <stdint.h>
#include "region.h"

class Memory
{
public:
  Memory(Region_list *ram, Region_list *regions) : ram(ram), regions(regions) {}

  [[nodiscard]] uint64_t find_free_ram(uint64_t size, uint64_t min_addr = 0,
                                       uint64_t max_addr = ~0ull, unsigned align = 12);
  [[nodiscard]] uint64_t find_free_ram_rev(uint64_t size, uint64_t min_addr = 0,
                                           uint64_t max_addr = ~0ull, unsigned align = 12);

  Region_list *ram;
  Region_list *regions;
};

void dump_ram_map(bool show_total = false);
