#pragma once
// The kernel memory allocator: a 16 MiB pool of RAM taken from the top of
// physical memory, under a buddy allocator behind a spin lock. When a
// request fails, the registered reapers release what they can and the
// request is tried once more.

#include "types.h"
#include "buddy_alloc.h"
#include "mem_layout.h"
#include "slist.h"
#include "spin_lock.h"

#include "qk/kip.h"

class Mem_region_map;

class Kmem_alloc
{
public:
  // Releases memory under pressure; returns the bytes it gave back.
  using Reaper_fn = unsigned long (*)(bool desperate);

  struct Reaper : Slist_item<Reaper>
  {
    constexpr explicit Reaper(Reaper_fn fn) : callback(fn) {}
    Reaper_fn callback;
  };

  static Slist<Reaper> reapers;

  // Assemble the pool from the KIP's memory map and map it at
  // [heap_start, heap_end) (start-up stage 2, once).
  static void init(qk_kernel_info_t *kip, Address heap_start = Mem_layout::Heap_start,
                   Address heap_end = Mem_layout::Heap_end);

  [[nodiscard]] static Kmem_alloc *allocator();

  // A block of the smallest size 1 KiB << k that holds sz bytes, aligned to
  // that size; null when none is left or sz exceeds the largest block.
  [[nodiscard]] void *alloc(unsigned long sz);
  // sz as given to alloc.
  void free(unsigned long sz, void *block);

  // The conventional memory of the KIP, aligned inward, less everything
  // reserved, aligned outward; the result is the conventional bytes found.
  [[nodiscard]] static Mword create_free_map(qk_kernel_info_t *kip, Mem_region_map *map,
                                             Mword alignment);

  // Map size bytes of RAM at phy as the next part of the heap.
  [[nodiscard]] bool map_heap(Address phy, unsigned long size);

  [[nodiscard]] unsigned long avail() const { return _buddy.avail(); }
  [[nodiscard]] Buddy_alloc const &buddy() const { return _buddy; }
  void debug_info() const;

private:
  Kmem_alloc(qk_kernel_info_t *kip, Address heap_start, Address heap_end);

  [[nodiscard]] void *try_alloc(unsigned long sz);

  static Kmem_alloc *_alloc;

  Buddy_alloc _buddy;
  Spin_lock<Unsigned8> _lock;
  Address _heap_next;
  Address _heap_end;
};
