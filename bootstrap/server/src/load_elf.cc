/*
 * Walks a module's program headers through exec_load_elf, with a different handler and record for
 * each purpose. add_elf_regions gathers the extent, picks an offset if the image must move, then
 * reserves the shifted ranges. load_elf_module later copies the segments and releases the file
 * image. The caller has to carry the offset from one to the other, or the copy would miss the
 * reserved ranges.
 */
#include "load_elf.h"

#include <stdio.h>
#include <string.h>

#include "exec.h"
#include "module_name.h"
#include "support.h"

namespace {

// A moved image whose own alignment is below the caller's minimum.
constexpr unsigned long Fallback_align = 0x200000;

constexpr uint64_t Page_size = 0x1000;

// Base-2 logarithm, rounded down: 0x200000 gives 21. `align` must not be 0, for which
// __builtin_clz is undefined.
unsigned order_of(unsigned long align)
{ return 31 - __builtin_clz(align); }

}

Region *find_region_overlap(Region const &r)
{
  for (Region *c = regions->begin(); c != regions->end(); ++c)
    {
      if (c->name() && strcmp(c->name(), ".Module") == 0)
        continue;
      if (c->type() == Region::Boot && c->sub_type() == Region::Sub_boot_temporary)
        continue;
      if (c->overlaps(r))
        return c;
    }
  return nullptr;
}

void add_elf_regions(Boot_module const &mod, Region::Type type, unsigned long *offset,
                     unsigned long min_align)
{
  printf("  Scanning %s\n", mod.cmdline ? mod.cmdline : "[Unknown]");

  char const *error = nullptr;
  // Begins as an empty range, start above end, which the `info.start < info.end` test below
  // refuses to move.
  Section_info info{{mod}, 0xffffffff, 0, 1, false, false};
  if (exec_load_elf(qk_exec_gather_info, &info, &error, nullptr))
    panic("\nCould not gather load section infos (%s)", error);

  *offset = 0;
  if (info.has_dynamic && info.needs_relocation && info.start < info.end)
    {
      unsigned const order = order_of(info.align < min_align ? Fallback_align : info.align);
      // Rounding down keeps the image's position within its alignment unit: with order 21,
      // 0x1234000 gives 0x1200000, and the 0x34000 between them survives the move.
      unsigned long const start = info.start & ~((1ul << order) - 1);
      uint64_t const to = mem_manager->find_free_ram(info.end - start + 1, 0, ~0ull, order);
      if (!to)
        panic("Not enough free memory to load binary");
      *offset = static_cast<unsigned long>(to) - start;
    }

  Elf_info reserve{{mod}, type, *offset};
  if (exec_load_elf(qk_exec_add_region, &reserve, &error, nullptr))
    panic("\n\nThis is an invalid binary, fix it (%s).", error);
}

unsigned long load_elf_module(Boot_module const &mod, char const *name, unsigned long offset)
{
  printf("  Loading ");
  print_module_name(mod.cmdline, name);
  if (offset)
    {
      // An offset to a lower address has wrapped around: with a 32-bit long, 0xfff00000 prints as
      // -0x100000.
      bool const up = offset < 0x80000000ul;
      printf(" (offset %c0x%lx)", up ? '+' : '-', up ? offset : -offset);
    }
  printf("\n");

  char const *error = nullptr;
  unsigned long entry = 0;
  Load_info load{{mod}, offset};
  if (exec_load_elf(qk_exec_read_exec, &load, &error, &entry))
    {
      printf("  => can't load module (%s)\n", error);
      return 0;
    }

  // The file image is no longer needed; its reservation may have been
  // merged with the neighbouring modules up to the next page.
  Region const image(mod.start, ((mod.end + Page_size - 1) & ~(Page_size - 1)) - 1);
  // When the page-rounded range cannot be removed, the file's exact range is tried before giving
  // up.
  if (!regions->sub(image))
    {
      Region const exact(mod.start, mod.end - 1);
      if (!regions->sub(exact))
        {
          exact.print();
          printf("\n");
          regions->dump();
          panic("could not free region for load ELF module");
        }
    }

  return entry + offset;
}
