#include "kernel_records.h"

#ifndef QK_TEST_OPTIONS_VERSION
#define QK_TEST_OPTIONS_VERSION Qk_kernel_options::Version_current
#endif

__attribute__((section(".kip"), aligned(4096), used))
Kip_page kip_page = {
  .kip = {
    .magic = Qk::Kip::Magic,
    .version = Qk::Kip::Version_template,
    .offset_version_strings = Qk::Kip::Version_strings_offset / 16,
    .mem_info = Qk::Kip::Mem_desc_offset << 16 | Qk::Kip::Mem_desc_slots,
  },
  ._fill0 = {},
  .mem_descs = {},
  // Banner, feature strings, then the empty string that ends the list.
  .strings = "Qk test kernel\n\0abiver:3\0armv6plus\0kip_syscalls\0kmon\0",
  ._fill1 = {},
};

__attribute__((section(".koptions"), aligned(8), used))
Qk_kernel_options::Options kernel_options = {
  .magic = Qk_kernel_options::Magic,
  .version = QK_TEST_OPTIONS_VERSION,
};
