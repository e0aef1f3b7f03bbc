#pragma once
// Fixed kernel pages: single 4 KiB pages at fixed kernel virtual addresses,
// entered in second-level tables of the kernel's first-level table. Every
// space copies the kernel's first-level entries, so a table made before a
// space is built is seen by it.

#include <stddef.h>

#include "mem_layout.h"
#include "types.h"

namespace Kmem {

// Second-level (small page) descriptors.
inline constexpr Mword Pte_small = 0x2;
// Cacheable through TEX-remap index 2, shareable, global, kernel read/write.
inline constexpr Mword Pte_kernel_rw = 0x41a;
// The same, read/write also for user mode.
inline constexpr Mword Pte_user_rw = 0x43a;
// Read-only at every privilege level, executable, cacheable, shareable, global.
inline constexpr Mword Pte_user_rx = 0x63a;

inline constexpr Mword First_level_table = 0x1;
inline constexpr size_t Table_size = 1024;

// The second-level table of the kernel megabyte of virt (its kernel
// address). An empty first-level entry gets a cleared table charged to
// the root quota. Null when the megabyte is mapped by a section, or quota
// or memory are short.
[[nodiscard]] Mword *kernel_page_table(Address virt);

// Enter descriptor pte for virt in table (from kernel_page_table) and drop
// stale translations of virt on every CPU and address-space identifier.
void set_page(Mword *table, Address virt, Mword pte);

// Back the kernel address virt with a fresh page, cleared when zero is set,
// accessible to user mode when user is set. Answers virt, or 0 when no
// page or no second-level table could be had.
[[nodiscard]] Address map_fixed_page(Address virt, bool zero, bool user);

// Board code: make [p, p + size) of a page table visible to the table walk.
void sync_table(void const *p, size_t size);
// Board code: after a second-level entry changed, drop the translations of
// virt for all address-space identifiers on all cores.
void flush_page_translation(Address virt);
// Board code: invalidate the data-cache lines of the page at kernel
// address page to the point of coherence, then the instruction cache.
void inv_page_caches(void const *page);

} // namespace Kmem
