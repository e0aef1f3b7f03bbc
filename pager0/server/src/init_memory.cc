/*
 * Walks the KIP's memory descriptors in table order and enters the physical ranges into the RAM
 * and I/O-memory maps. The I/O-memory map is first offered the whole 32-bit space as free; then a
 * descriptor's type decides what is freed or reserved in either map, with which owner and rights.
 * A failed reservation is reported together with both maps and blocks the pager for ever, so a
 * return means that no reservation failed.
 */
#include "init_memory.h"

#include "iostream.h"
#include "kernel_calls.h"
#include "qk/kip.h"
#include "qk/pager0_proto.h"

namespace {

using Qk::Kip::Mem_type;
using Qk::Pager0::Owner_free;
using Qk::Pager0::Owner_pager0;
using Qk::Pager0::Owner_root_task;

constexpr uint64_t Page_mask = Map_region::Page_size - 1;
constexpr unsigned Rw = 6;
constexpr unsigned Rwx = Map_region::Rwx;

// The pages wholly inside [start, end] (Conventional memory) or touched by
// it (everything else); empty when there are none.
Map_region pages(uint32_t start, uint32_t end, bool inward, unsigned owner, unsigned rights)
{
  // 64-bit arithmetic keeps end + 1 from wrapping at 0xffffffff. With 4 KiB pages, 0x1800 to
  // 0x37ff becomes 0x2000 to 0x2fff inward and 0x1000 to 0x3fff outward.
  uint64_t first = start;
  uint64_t last = static_cast<uint64_t>(end) + 1;
  if (inward)
    {
      first = (first + Page_mask) & ~Page_mask;
      last &= ~Page_mask;
    }
  else
    {
      first &= ~Page_mask;
      last = (last + Page_mask) & ~Page_mask;
    }
  // Inward rounding can leave no whole page; an end below the start marks the region as empty.
  if (last <= first)
    return Map_region(Map_region::Page_size, 0, owner, rights);
  return Map_region(static_cast<uint32_t>(first), static_cast<uint32_t>(last - 1), owner,
                    rights);
}

Map_region with(Map_region r, unsigned owner, unsigned rights)
{ return Map_region(r.start_page(), r.end, owner, rights); }

}

void init_memory(qk_kernel_info_t const *kip, Mem_man &mm, Resource_map &ram,
                 Resource_map &iomem)
{
  if ((kip->version >> 24) != 0x87)
    {
      Qk::cout << "PAGER0: is designed to run on TESSEL only\n";
      enter_kdebug("FATAL");
    }

  (void)mm.add_free(iomem, Map_region(0, ~0u, Owner_free, Rw));

  // mem_info holds the table's byte offset from the KIP in its upper half and the descriptor count
  // in its lower: 0x00500004 means four descriptors at offset 0x50.
  auto const *descs = reinterpret_cast<Qk::Kip::Mem_desc const *>(
    reinterpret_cast<char const *>(kip) + (kip->mem_info >> 16));
  unsigned const count = kip->mem_info & 0xffff;
  for (unsigned i = 0; i < count; ++i)
    {
      Qk::Kip::Mem_desc const d = descs[i];
      if (d.is_virtual())
        continue;

      bool ok = true;
      Map_region failed;
      Mem_type const type = d.type();
      Map_region const r = pages(d.start(), d.end(), type == Mem_type::Conventional,
                                 Owner_free, 0);
      switch (type)
        {
        case Mem_type::Conventional:
          (void)mm.add_free(ram, with(r, Owner_free, Rwx));
          ok = mm.reserve(iomem, with(r, Owner_pager0, Rw));
          failed = with(r, Owner_pager0, Rw);
          break;
        case Mem_type::Reserved:
        case Mem_type::Dedicated:
          // The RAM map is not touched once the I/O-memory reservation has failed.
          ok = mm.reserve(iomem, with(r, Owner_pager0, Rw))
               && mm.reserve(ram, with(r, Owner_pager0, Rwx));
          failed = with(r, Owner_pager0, Rw);
          break;
        case Mem_type::Shared:
        case Mem_type::Info:
        case Mem_type::Arch:
          (void)mm.add_free(iomem, with(r, Owner_free, Rw));
          ok = mm.reserve(ram, with(r, Owner_pager0, Rw));
          failed = with(r, Owner_root_task, Rwx);
          break;
        case Mem_type::Bootloader:
          // The RAM pages go to the root task with the rights taken from the descriptor's
          // sub-type.
          ok = mm.reserve(iomem, with(r, Owner_pager0, Rw))
               && mm.reserve(ram, with(r, Owner_root_task, d.sub_type()));
          failed = with(r, Owner_root_task, Rwx);
          break;
        default:
          break;
        }

      // Every descriptor, Conventional ones too: a range left out of the
      // maps would be lost without a word.
      if (ok)
        continue;
      Qk::cout << "PAGER0: Could not reserve memory\n";
      failed.print(Qk::cout);
      Qk::cout << "\n";
      dump_resource_maps(ram, iomem);
      Qk::cout << "FATAL: Pager0 terminated!\n";
      pager0_block_forever();
    }
}
