#pragma once
// The kernel's virtual layout: the windows through which it reaches
// physical memory, and the device-register window.

#include <stddef.h>

#include "types.h"

class Mem_layout
{
public:
  static constexpr Address Kernel_image_virt = 0xf0000000;
  static constexpr Address Heap_start = 0xf0400000;
  static constexpr Address Heap_end = 0xf8000000;
  static constexpr Address Registers_map_start = 0xed000000;
  static constexpr Address Registers_map_end = 0xef000000;

  // Physical-memory windows: the kernel image and the pieces of the pool.
  class Pmem_table
  {
  public:
    static constexpr unsigned Max = 4;

    [[nodiscard]] bool add(Address phys, Address virt, unsigned long size);
    [[nodiscard]] Address phys_to_pmem(Address pa) const;
    [[nodiscard]] Address pmem_to_phys(Address va) const;
    [[nodiscard]] unsigned count() const { return _count; }

  private:
    struct Entry
    {
      Address phys;
      Address virt;
      Address size_m1;
    };

    unsigned _count = 0;
    Entry _e[Max] = {};
  };

  static Pmem_table pmem_table;

  // Kernel virtual address of physical pa, or Invalid_address.
  [[nodiscard]] static Address phys_to_pmem(Address pa) { return pmem_table.phys_to_pmem(pa); }
  // Physical address of kernel virtual va, or Invalid_address.
  [[nodiscard]] static Address pmem_to_phys(Address va) { return pmem_table.pmem_to_phys(va); }
  [[nodiscard]] static bool add_pmem(Address phys, Address virt, unsigned long size)
  { return pmem_table.add(phys, virt, size); }

  // Enter the kernel image's window, from the first-level entry of the
  // image's first section (board start-up, before the pool exists).
  static void add_image_window();
};

// The kernel's first-level page table, as far as the kernel memory code
// needs it: 1 MiB section entries.
namespace Kmem {

inline constexpr Mword Section = 0x2;
inline constexpr Mword Section_c = 0x8;     // cacheable (write-back with TEX remap)
inline constexpr Mword Section_xn = 0x10;   // never executable
inline constexpr Mword Section_kernel_rw = 0x400;
inline constexpr Mword Section_shared = 0x10000;
// Pool memory: normal write-back, never executable, kernel read/write, shareable.
inline constexpr Mword Heap_section_attr = Section | Section_c | Section_xn | Section_kernel_rw | Section_shared;
// Device registers before the cacheable and executable choices.
inline constexpr Mword Mmio_section_attr = Section | Section_kernel_rw | Section_shared;

class Section_pte
{
public:
  explicit constexpr Section_pte(Mword raw) : _raw(raw) {}
  [[nodiscard]] constexpr bool is_valid() const { return _raw & 3; }
  [[nodiscard]] constexpr Address phys() const { return _raw & 0xfff00000; }
  [[nodiscard]] constexpr Mword raw() const { return _raw; }

private:
  Mword _raw;
};

// Board code: the kernel's first-level entry of virt.
[[nodiscard]] Section_pte section_pte(Address virt);
// Board code: write the first-level entry of virt and make it visible to
// the table walk on every CPU (barrier, TLB entry invalidated for all ASIDs).
void set_section(Address virt, Mword entry);
// The same in another first-level table (a task's copy of the kernel half).
void set_section(Mword *dir, Address virt, Mword entry);

// Kernel virtual address of device registers at phys, mapped in 1 MiB
// sections of the device window; an existing mapping is reused.
[[nodiscard]] Address mmio_remap(Address phys, size_t size, bool cacheable, bool executable);

} // namespace Kmem
