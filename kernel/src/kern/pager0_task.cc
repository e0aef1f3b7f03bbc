/*
 * Answers each lookup with success and an identity mapping, consulting no page table.
 */
#include "pager0_task.h"

Kobject_typeinfo const Pager0_task::typeinfo = Kobject_typeinfo::of<Pager0_task, Task>();

bool Pager0_task::lookup_for_map(Page_number vpn, Phys_addr *phys, Page_order *order,
                                 Page::Attr *attr) const
{
  Page_order const o = page_order_table()[Page_sizes::Num_orders - 1];
  if (order)
    *order = o;
  // Rounds down to the mapping's start: for order 20, 0x12345000 would give 0x12300000.
  if (phys)
    *phys = to_virt(vpn) & ~((Phys_addr(1) << o) - 1);
  if (attr)
    *attr = Identity_attr;
  return true;
}
