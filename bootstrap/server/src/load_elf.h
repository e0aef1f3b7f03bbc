#pragma once
// The boot loader's two passes over the ELF modules: reserve their load
// ranges (moving a position-independent image when it must), then copy them.

#include "boot_module.h"
#include "region.h"

// Reserves the load ranges of `mod` as regions of type `type`; `offset`
// receives the relocation offset (0 when the image stays at its addresses).
// `min_align` is the smallest alignment a moved image may get.
void add_elf_regions(Boot_module const &mod, Region::Type type,
                     unsigned long *offset, unsigned long min_align);

// Copies the segments of `mod` shifted by `offset` and gives the module's
// file image back; `name` names a module without command line. Returns the
// entry address plus `offset`, 0 when the module could not be loaded.
[[nodiscard]] unsigned long load_elf_module(Boot_module const &mod, char const *name,
                                            unsigned long offset);

// The first reserved region that overlaps `r`, not counting the modules'
// file images and temporary boot ranges.
[[nodiscard]] Region *find_region_overlap(Region const &r);
