#pragma once
// The kernel's side of the kernel interface page: the template shipped in
// the image, and its completion during start-up.

#include "qk/kip.h"

namespace Kip {

// Offsets of the clock routines' scaler words.
inline constexpr unsigned Clock_us_mul = 0x970;
inline constexpr unsigned Clock_us_shift = 0x978;
inline constexpr unsigned Clock_ns_mul = 0x9f0;
inline constexpr unsigned Clock_ns_shift = 0x9f8;
inline constexpr unsigned Clock_us_code_size = 16;
inline constexpr unsigned Clock_ns_code_size = 32;

// The KIP; null before init.
[[nodiscard]] qk_kernel_info_t *k();
// The page shipped in the image, as the boot loader left it.
[[nodiscard]] qk_kernel_info_t *image_kip();

// Start-up: takes `kip` (the image's by default) as the KIP, marks the
// system multi-processor, sets the scheduler granularity and enters the
// user virtual address range.
void init();
void init(qk_kernel_info_t *kip);

// Stores d in the first free slot; panics when none is left.
Qk::Kip::Mem_desc *add_mem_desc(Qk::Kip::Mem_desc const &d);

// The string area: the kernel banner, the feature strings, an empty one.
[[nodiscard]] char const *version_string();

// Last step of start-up: the user-callable clock routines and their
// scalers, made visible to instruction fetch.
void init_clock_code();

}
