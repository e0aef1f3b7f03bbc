#pragma once
// The boot loader's global memory lists, set up as on the board (capacities
// and RAM address limit) for the lifetime of the object.

#include <cstdint>

#include "support.h"

class Boot_lists
{
public:
  static constexpr unsigned Regions_capacity = 300;
  static constexpr unsigned Ram_capacity = 32;
  static constexpr uint64_t Ram_address_limit = 0xbd000000;

  explicit Boot_lists(uint64_t max_ram = ~0ull)
  : _ram(ram), _regions(regions), _mem_manager(mem_manager)
  {
    reg_list.init(reg_store, Regions_capacity, "regions");
    ram_list.init(ram_store, Ram_capacity, "RAM", max_ram, Ram_address_limit);
    ram = &ram_list;
    regions = &reg_list;
    mem_manager = &memory;
  }
  ~Boot_lists()
  {
    ram = _ram;
    regions = _regions;
    mem_manager = _mem_manager;
  }
  Boot_lists(Boot_lists const &) = delete;
  Boot_lists &operator=(Boot_lists const &) = delete;

  Region reg_store[Regions_capacity];
  Region ram_store[Ram_capacity];
  Region_list reg_list;
  Region_list ram_list;
  Memory memory{&ram_list, &reg_list};

private:
  Region_list *_ram;
  Region_list *_regions;
  Memory *_mem_manager;
};
