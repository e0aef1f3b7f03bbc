#pragma once
// The kernel operations of the memory objects: cache maintenance and the
// revocation of the root task's memory mappings.

#include <stdint.h>

#include "qk/fpage.h"

namespace Kado::Kcall {

enum Cache_op : unsigned
{
  Cache_clean = 0,     // clean the data cache, invalidate the instruction cache
  Cache_coherent = 3,  // the same, instruction lines by address for small ranges
};

// Cache maintenance over [start, end) (the memory-operation call).
void cache_op(Cache_op op, uintptr_t start, uintptr_t end);

// Flexpages per unmap call of the own task.
inline constexpr unsigned Unmap_batch = 61;

// Revokes the flexpages (at most Unmap_batch) from every task that got them
// from the root task; the root task keeps its own mappings, which may be
// sections that hold other objects' memory too.
void unmap_mem(Qk_fpage const *fps, unsigned n);

} // namespace Kado::Kcall
