#pragma once
// Host stand-in for the kernel's first-level page table: a plain array
// indexed by virtual section, read and written through Kmem's hooks.

#include "types.h"

namespace Page_dir_fake {

extern Mword entries[4096];
// Entries written through Kmem::set_section since the last clear.
extern unsigned writes;

void clear();

} // namespace Page_dir_fake
