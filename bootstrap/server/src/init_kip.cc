/*
 * Builds the kernel's memory map out of two region lists and writes it, with the task entry
 * points, into the kernel interface page. RAM ranges pass through ram_desc, reserved ranges
 * through desc_type and sub_type, and write_descs drives both. init_kip runs write_descs twice
 * over the same lists, first to count and then to store, so nothing is written until the slots are
 * known to suffice.
 */
#include "init_kip.h"

#include <stdio.h>
#include <string.h>

using Qk::Kip::Mem_desc;
using Qk::Kip::Mem_type;

namespace {

constexpr uint64_t Desc_mask = 0x3ff;
// The kernel adds the user address range and its own heap.
constexpr unsigned Kernel_descs = 2;
constexpr char Platform_name[] = "rpi";

// A region type that falls to the default gets no descriptor and takes no slot.
[[nodiscard]] bool desc_type(Region const &r, Mem_type *type)
{
  switch (r.type())
    {
    case Region::Kernel: *type = Mem_type::Reserved; return true;
    case Region::Pager0: *type = Mem_type::Dedicated; return true;
    case Region::Root: *type = Mem_type::Bootloader; return true;
    case Region::Arch: *type = Mem_type::Arch; return true;
    case Region::Info: *type = Mem_type::Info; return true;
    default: return false;
    }
}

[[nodiscard]] unsigned sub_type(Region const &r)
{
  switch (r.type())
    {
    case Region::Root: case Region::Arch: case Region::Info: return r.sub_type();
    default: return 0;
    }
}

// RAM rounded inward to 1 KiB; false when nothing of it is left.
[[nodiscard]] bool ram_desc(Region const &r, Mem_desc *d)
{
  uint64_t const start = (r.begin() + Desc_mask) & ~Desc_mask;
  // Region ends are inclusive, so one is added before rounding down: 0x100 to 0x9ff becomes 0x400
  // to 0x7ff.
  uint64_t const end_excl = (r.end() + 1) & ~Desc_mask;
  if (end_excl <= start)
    return false;
  *d = Mem_desc(static_cast<uint32_t>(start), static_cast<uint32_t>(end_excl - 1),
                Mem_type::Conventional);
  return true;
}

// Writes the descriptors when `out` is given; returns their number.
unsigned write_descs(Region_list const *ram, Region_list const *regions, Mem_desc *out)
{
  unsigned n = 0;
  for (Region const *r = ram->begin(); r < ram->end(); ++r)
    {
      Mem_desc d;
      if (!ram_desc(*r, &d))
        continue;
      if (out)
        out[n] = d;
      // Counts with or without `out`, so the counting pass and the storing pass agree.
      ++n;
    }

  for (Region const *r = regions->begin(); r < regions->end(); ++r)
    {
      Mem_type t;
      if (!desc_type(*r, &t))
        continue;
      if (out)
        out[n] = Mem_desc(static_cast<uint32_t>(r->begin()),
                          static_cast<uint32_t>(r->end()), t, sub_type(*r));
      ++n;
    }
  return n;
}

}

void init_kip(qk_kernel_info_t *kip, boot_info_t const *boot_info,
              qkutil_qkmod_info const *mbi, Region_list const *ram,
              Region_list const *regions)
{
  if (!Qk::Kip::is_tessel_version(kip->version))
    panic("cannot load kernels other than Tessel");

  // Descriptors that began inside the header would overwrite its fields.
  assert(kip->mem_desc_offset() >= Qk::Kip::Header_size);

  unsigned const needed = write_descs(ram, regions, nullptr);
  unsigned const slots = kip->num_mem_descs();
  if (needed + Kernel_descs > slots)
    panic("KIP has %u memory descriptors, %u needed for the memory map "
          "and %u for the kernel", slots, needed, Kernel_descs);
  write_descs(ram, regions, kip->mem_descs());

  // Only the address is stored, in 32 bits: the module information must lie below 4 GiB and stay
  // in place.
  kip->user_ptr = static_cast<uint32_t>(reinterpret_cast<unsigned long>(mbi));

  kip->pager0_eip = boot_info->pager0_start;
  printf("  Pager0 config    ip:%08lx sp:%08lx\n",
         static_cast<unsigned long>(kip->pager0_eip),
         static_cast<unsigned long>(kip->pager0_esp));
  kip->root_eip = boot_info->roottask_start;
  printf("  Roottask config  ip:%08lx sp:%08lx\n",
         static_cast<unsigned long>(kip->root_eip),
         static_cast<unsigned long>(kip->root_esp));

  char *name = kip->platform_info.name;
  strncpy(name, Platform_name, sizeof(kip->platform_info.name) - 1);
  // strncpy writes no terminator when the name fills its limit, so the last byte is set here.
  name[sizeof(kip->platform_info.name) - 1] = 0;
}
