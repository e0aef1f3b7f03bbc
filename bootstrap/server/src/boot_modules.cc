/*
 * Packs the boot modules page-aligned, one behind the other, into one free stretch of RAM and
 * keeps the region list in step. move_modules() drops the old module regions, finds the space,
 * sorts the modules by address and moves each through the virtual move_module(), which is expected
 * to end in _move_module(). That one copies the bytes and registers the new region;
 * merge_mod_regions() then joins the results. The sorter array is shared static state, reset at
 * the start of each sort.
 */
#include "boot_modules.h"

#include <stdio.h>
#include <string.h>

#include "support.h"

namespace {

constexpr unsigned long Page_size = 0x1000;
constexpr unsigned Name_tail = 56;
constexpr unsigned Mod_sorter_size = 256;

// Already aligned values stay as they are: 0x1000 gives 0x1000, and 0x1001 gives 0x2000.
unsigned long round_page(unsigned long v)
{ return (v + Page_size - 1) & ~(Page_size - 1); }

unsigned long rounded_size(Boot_modules::Module const &m)
{ return round_page(m.end - m.start); }

bool is_module_region(Region const &r)
{ return r.name() && strcmp(r.name(), Module_region_name) == 0; }

// Module indices in the order of their modules' start addresses.
uint16_t mod_sorter[Mod_sorter_size];
// One past the last index in use; equal to mod_sorter when the sorter is empty.
uint16_t *mod_sorter_end;

struct Mbi_mod_cmp
{
  Boot_modules const &mods;

  bool operator()(unsigned a, unsigned b) const
  { return mods.module(a).start < mods.module(b).start; }
};

// Before the first index whose module starts higher: equal starts keep
// their order.
void mod_insert_sorted(unsigned idx, Mbi_mod_cmp const &cmp)
{
  // Checked before the shift below, which needs one free entry at the end.
  if (mod_sorter_end == mod_sorter + Mod_sorter_size)
    panic("too much modules for module sorter");

  uint16_t *pos = mod_sorter;
  while (pos < mod_sorter_end && !cmp(idx, *pos))
    ++pos;
  memmove(pos + 1, pos, (mod_sorter_end - pos) * sizeof(*pos));
  *pos = static_cast<uint16_t>(idx);
  ++mod_sorter_end;
}

}

void Internal_module_list::push(Internal_module_base *m)
{
  // Walks the links rather than the nodes, so an empty list needs no special case: tail then
  // points at root itself.
  Internal_module_base **tail = &root;
  while (*tail)
    tail = &(*tail)->_next;
  m->_next = nullptr;
  *tail = m;
  ++cnt;
}

void print_module_name(char const *cmdline, char const *alt)
{
  if (!cmdline)
    {
      printf("%s", alt);
      return;
    }

  size_t len = strcspn(cmdline, " ");
  char const *name = cmdline;
  // A long name keeps its end, which tells modules apart better than a shared leading path. With
  // 70 characters the first 14 are skipped.
  if (len > Name_tail)
    {
      name += len - Name_tail;
      len = Name_tail;
    }
  printf("%.*s", static_cast<int>(len), name);
}

Region Boot_modules::mod_region(unsigned index, unsigned long start,
                                unsigned long size, Region::Type type)
{
  return Region::start_size(start, size, Module_region_name, type,
                            static_cast<uint16_t>(index));
}

void Boot_modules::_move_module(unsigned index, unsigned long dest,
                                unsigned long src, unsigned long size)
{
  Region target = Region::start_size(dest, size);
  if (dest != src)
    {
      printf("  moving module %02d { %lx-%lx } -> { %lx-%lx } [%ld]\n",
             index, src, src + size - 1, dest, dest + size - 1, size);

      if (!ram->contains(target))
        panic("Panic: Would move outside of RAM");

      // The old module regions are gone from the list by now, so a hit here is something else that
      // the copy would destroy.
      if (Region *other = regions->find(target))
        {
          printf("ERROR: module target [%p-%p) overlaps\n",
                 reinterpret_cast<void *>(dest),
                 reinterpret_cast<void *>(dest + size - 1));
          other->vprint();
          regions->dump();
          panic("cannot move module");
        }

      char *to = static_cast<char *>(module_virt(dest));
      // Source and target may overlap when a module moves by less than its size, which rules out
      // memcpy. The rest of the last page is then cleared.
      memmove(to, module_virt(src), size);
      memset(to + size, 0, round_page(dest + size) - (dest + size));
    }

  regions->add(Region::start_size(dest, size, Module_region_name, Region::Root));
}

void Boot_modules::move_modules(unsigned long mod_addr)
{
  unsigned const n = num_modules();

  // remove() puts another entry at r, so r advances only when the entry stays. With the old places
  // free, the packed area may overlap them.
  for (Region *r = regions->begin(); r < regions->end();)
    if (is_module_region(*r))
      regions->remove(r);
    else
      ++r;

  printf("  Moving up to %d modules behind %lx\n", n, mod_addr);
  if (!n)
    return;

  unsigned long total = 0;
  for (unsigned i = 0; i < n; ++i)
    total += rounded_size(module(i));

  unsigned long cursor = mem_manager->find_free_ram(total, mod_addr, ~0ull, 12);
  if (!cursor)
    {
      printf("fatal: could not find free RAM region for modules\n"
             "       need %lx bytes above %lx\n", total, mod_addr);
      ram->dump();
      regions->dump();
      exit(5);
    }

  mod_sorter_end = mod_sorter;
  Mbi_mod_cmp const cmp{*this};
  for (unsigned i = 0; i < n; ++i)
    mod_insert_sorted(i, cmp);

  // The modules up to the first one that lies above its packed place move
  // up: the highest first, so that none lands on one not yet moved. The
  // rest move down, the lowest first.
  uint16_t *split = mod_sorter;
  // With modules of one page at 0x1000 and 0x8000 and a cursor of 0x4000, the first moves up to
  // 0x4000. The cursor becomes 0x5000, and the second, lying above it, starts the downward group.
  for (; split < mod_sorter_end; ++split)
    {
      Module const m = module(*split);
      if (m.start > cursor)
        break;
      cursor += rounded_size(m);
    }

  // The cursor now marks the end of the upward group, so subtracting sizes from there gives back
  // the same packed places in reverse.
  unsigned long up = cursor;
  for (uint16_t *i = split; i > mod_sorter;)
    {
      --i;
      up -= rounded_size(module(*i));
      move_module(*i, up);
    }

  for (uint16_t *i = split; i < mod_sorter_end; ++i)
    {
      unsigned long const size = rounded_size(module(*i));
      move_module(*i, cursor);
      cursor += size;
    }

  merge_mod_regions();
}

void Boot_modules::merge_mod_regions()
{
  // All module regions need the same subtype before optimize() can join neighbours.
  for (Region *r = regions->begin(); r < regions->end(); ++r)
    if (is_module_region(*r))
      r->sub_type(Region::Sub_root);
  regions->optimize();
}
