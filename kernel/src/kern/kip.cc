/*
 * Lays out the kernel info page as the image carries it and completes it at boot. init records the
 * page in global_kip, sets the run-time fields and adds the user address range as a descriptor.
 * add_mem_desc and version_string go through that pointer, so init must come first; until then k
 * returns null.
 */
#include "kip.h"

#include <stddef.h>

#include "panic.h"

namespace {

using namespace Qk::Kip;

// The whole page as the image ships it; the linker script places the .kip
// section at the KIP's fixed address.
struct Kip_page
{
  qk_kernel_info_t hdr;
  unsigned char pad[Mem_desc_offset - Header_size];
  // The header's mem_info points here, with the array's offset in the upper bits from 16 up and
  // the number of slots below them.
  Mem_desc descs[Mem_desc_slots];
  // The header gives this offset in units of 16 bytes, so it has to be a multiple of 16.
  char strings[Clock_us_code - Version_strings_offset];
  unsigned char clock[0x1000 - Clock_us_code];
};
// Readers find the parts of the page by these offsets, so a layout that drifts must stop the
// build.
static_assert(sizeof(Kip_page) == 0x1000);
static_assert(offsetof(Kip_page, descs) == Mem_desc_offset);
static_assert(offsetof(Kip_page, strings) == Version_strings_offset);
static_assert(offsetof(Kip_page, clock) == Clock_us_code);

#define KIP_BANNER                                                      \
  "\e[1;32mWelcome to Qk/Tessel!\n"                                     \
  "\e[0;32mQk/Tessel microkernel on arm\n"                              \
  "Rev: unknown compiled with gcc " __VERSION__                         \
  " for RPi3 (Broadcom 2837)    []\n"                                   \
  "Build: #1 " __DATE__ " " __TIME__ "\n"                               \
  "\e[0m"

// External linkage: the boot loader writes the page, so the compiler must
// not fold the values it ships.
__attribute__((section(".kip"), used, aligned(0x1000)))
Kip_page kip_page = {
  .hdr = {
    .magic = Magic,
    .version = Version_template,
    .offset_version_strings = Version_strings_offset / 16,
    .fill0 = {}, .kip_sys_calls = 0, .fill1 = {},
    .scheduler_granularity = 0, ._res00 = {},
    .pager0_esp = 0, .pager0_eip = 0, ._res01 = {},
    .pager1_esp = 0, .pager1_eip = 0, ._res02 = {},
    .root_esp = 0, .root_eip = 0, ._res03 = {}, ._res50 = 0,
    .mem_info = (Mem_desc_offset << 16) | Mem_desc_slots,
    ._res58 = {}, ._res04 = {}, ._clock_val = 0, ._res05 = {},
    .frequency_cpu = 0, .frequency_bus = 0, ._res06 = {},
    .user_ptr = 0, .vhw_offset = 0, ._res07 = {},
    .platform_info = {}, ._pad = 0,
  },
  .pad = {},
  .descs = {},
  // The array's zero tail ends the list with an empty string.
  .strings = KIP_BANNER "\0abiver:3\0armv6plus\0kip_syscalls\0kmon",
  .clock = {},
};

qk_kernel_info_t *global_kip;

constexpr unsigned Scheduler_granularity = 1000;
// An inclusive end: the last byte below 0xc0000000, which makes the range 3 GiB long.
constexpr Address User_space_end = 0xbfffffff;

}

qk_kernel_info_t *Kip::k()
{
  return global_kip;
}

qk_kernel_info_t *Kip::image_kip()
{
  return &kip_page.hdr;
}

void Kip::init()
{
  init(image_kip());
}

void Kip::init(qk_kernel_info_t *kip)
{
  // Must precede add_mem_desc, which finds the table through this pointer.
  global_kip = kip;
  kip->platform_info.is_mp = 1;
  kip->scheduler_granularity = Scheduler_granularity;
  add_mem_desc(Mem_desc(0, User_space_end, Mem_type::Conventional, 0, true));
}

Mem_desc *Kip::add_mem_desc(Mem_desc const &d)
{
  Mem_desc *descs = global_kip->mem_descs();
  for (unsigned i = 0; i < global_kip->num_mem_descs(); ++i)
    if (descs[i].type() == Mem_type::Undefined)
      {
        // The first Undefined slot is taken, so descriptors entered earlier are kept. A full table
        // ends in the panic below, as no descriptor may be dropped silently.
        descs[i] = d;
        return &descs[i];
      }
  panic("Too few memory descriptors in KIP");
}

char const *Kip::version_string()
{
  return global_kip->version_string();
}
