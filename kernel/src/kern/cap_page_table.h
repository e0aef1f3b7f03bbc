#pragma once
// The page-table side of a task's capability area: its pages are found and
// entered through the task's own page table, never through the window of
// whichever space happens to be current. The task's address space supplies
// it; host tests use a fake.

#include "types.h"

class Ram_quota;

class Cap_page_table
{
public:
  // The insertion results of the address space.
  enum class Insert : unsigned { Inserted = 0, Exists = 1, Upgraded = 2, No_mem = 3, Unchanged = 4 };

  // Physical address of the 4 KiB page mapped at virt, or Invalid_address.
  [[nodiscard]] virtual Address cap_page_phys(Address virt) const = 0;
  // Map the 4 KiB page phys at virt: kernel read-write, cached, per task,
  // never executable.
  [[nodiscard]] virtual Insert map_cap_page(Address phys, Address virt) = 0;
  // Remove the page at virt (when the task's capability area is torn down).
  virtual void unmap_cap_page(Address virt) = 0;
  // The quota that pays for the capability pages.
  [[nodiscard]] virtual Ram_quota *cap_quota() const = 0;

protected:
  ~Cap_page_table() = default;
};
