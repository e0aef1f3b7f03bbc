#pragma once
// Builds the RAM and I/O-memory maps from the KIP's memory descriptors.

#include "mem_man.h"

struct qk_kernel_info_t;

// A descriptor that cannot be reserved stops the root pager after a report.
void init_memory(qk_kernel_info_t const *kip, Mem_man &mm, Resource_map &ram,
                 Resource_map &iomem);
