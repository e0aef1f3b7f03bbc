#pragma once
// The root pager's task. Its address space is the identity: to the
// kernel's mapping code every virtual address is already mapped to the
// same physical address, so the root pager can hand out any physical
// range, RAM or device memory. The root of the memory mapping database is
// this space.

#include "task.h"

class Pager0_task final : public Task
{
public:
  static Kobject_typeinfo const typeinfo;

  // Page attributes of every identity mapping: user read-write-execute,
  // normal memory.
  static constexpr Page::Attr Identity_attr{Page::URWX, Page::Cached, 0};

  explicit Pager0_task(Ram_quota *q) : Task(q) {}

  [[nodiscard]] Kobject_dyn_type dyn_type() const override { return {&typeinfo, this}; }

  [[nodiscard]] bool is_pager0_space() const override { return true; }
  [[nodiscard]] Phys_addr virt_to_phys(Virt_addr va) const override { return va; }
  // The whole 4 GiB; the capability space has the same limit.
  [[nodiscard]] Page_number map_max_address() const override { return 0x100000; }
  // Every page is found inside a mapping of itself of the largest page size.
  [[nodiscard]] bool lookup_for_map(Page_number vpn, Phys_addr *phys, Page_order *order,
                                    Page::Attr *attr) const override;
};
