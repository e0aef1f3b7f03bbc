#pragma once
// The few kernel services that the memory and name objects call directly:
// cache maintenance and the own task's map, unmap and capability test.

#include <stdint.h>

#include "qk/fpage.h"

namespace Kado::Sys {

enum Cache_op : unsigned
{
  Cache_clean = 0,     // clean the data cache, invalidate the instruction cache
  Cache_coherent = 3,  // the same, instruction lines by address for small ranges
};

// Cache maintenance over [start, end).
void cache_op(Cache_op op, uintptr_t start, uintptr_t end);

// Unmap batches of the own task's task protocol.
inline constexpr unsigned Unmap_batch = 61;

// Revokes the flexpages (at most Unmap_batch) from every task that got them
// from the root task, and from the root task itself when `own` is set.
void unmap(Qk_fpage const *fps, unsigned n, bool own);

// Whether the own slot of `sel` holds an object.
[[nodiscard]] bool cap_valid(uint32_t sel);

// A fresh slot holding a copy of the capability in `sel`; QK_CAP_INVALID
// when no slot or no copy can be had.
[[nodiscard]] uint32_t copy_cap(uint32_t sel);

// Removes a capability that copy_cap made and frees its slot.
void release_cap(uint32_t sel);

} // namespace Kado::Sys
