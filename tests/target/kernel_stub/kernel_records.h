#pragma once
// The two records of the test kernel's image that the boot loader fills: the
// KIP page (program header 0x10) and the kernel options (0x11).

#include <qk/kernel_options.h>
#include <qk/kip.h>

struct Kip_page
{
  qk_kernel_info_t kip;
  uint8_t _fill0[Qk::Kip::Mem_desc_offset - sizeof(qk_kernel_info_t)];
  Qk::Kip::Mem_desc mem_descs[Qk::Kip::Mem_desc_slots];
  char strings[Qk::Kip::Clock_us_code - Qk::Kip::Version_strings_offset];
  uint8_t _fill1[4096 - Qk::Kip::Clock_us_code];

  // The template as the kernel image ships it.
  constexpr Kip_page() : kip{}, _fill0{}, mem_descs{}, strings{}, _fill1{}
  {
    kip.magic = Qk::Kip::Magic;
    kip.version = Qk::Kip::Version_template;
    kip.offset_version_strings = Qk::Kip::Version_strings_offset / 16;
    kip.mem_info = Qk::Kip::Mem_desc_offset << 16 | Qk::Kip::Mem_desc_slots;
    // Banner, feature strings, then the empty string that ends the list.
    constexpr char s[] = "Qk test kernel\n\0abiver:3\0armv6plus\0kip_syscalls\0kmon\0";
    for (unsigned i = 0; i < sizeof(s); ++i)
      strings[i] = s[i];
  }
};
static_assert(sizeof(Kip_page) == 4096);
static_assert(offsetof(Kip_page, mem_descs) == Qk::Kip::Mem_desc_offset);
static_assert(offsetof(Kip_page, strings) == Qk::Kip::Version_strings_offset);

extern Kip_page kip_page;
extern Qk_kernel_options::Options kernel_options;
