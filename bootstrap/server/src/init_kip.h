#pragma once
// Fills the boot fields of the kernel interface page: memory descriptors,
// module information, the first tasks' entry points, the platform name.

#include "support.h"
#include "qk/kip.h"
#include "qk/mod_info.h"

// Stops with a panic on a kernel of another kind and when the descriptors
// would not leave the kernel its own slots.
void init_kip(qk_kernel_info_t *kip, boot_info_t const *boot_info,
              qkutil_qkmod_info const *mbi, Region_list const *ram,
              Region_list const *regions);
