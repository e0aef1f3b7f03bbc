#pragma once
// What the fixed-page code asked of the board's maintenance hooks.

#include <vector>

#include "types.h"

namespace Kmem_fixed_page_fake {

// Addresses whose translations were dropped, in order.
extern std::vector<Address> flushed;
extern unsigned cache_invalidations;

void clear();

} // namespace Kmem_fixed_page_fake
