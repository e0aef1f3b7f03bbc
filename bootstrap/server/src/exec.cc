/*
 * Walks the program headers of a 32-bit little-endian ARM ELF file and passes each to a handler
 * that does one step of loading. qk_exec_gather_info() measures the program, qk_exec_add_region()
 * reserves its target, and qk_exec_read_exec() copies it there. The reservation must precede the
 * copy, which panics if no region holds the target. A handler returns 0 to continue, and another
 * value ends the walk.
 */
#include "exec.h"

#include <stdio.h>
#include <string.h>

#include "load_elf.h"
#include "platform.h"
#include "support.h"

namespace {

// The first two are positions in e_ident, the others the values accepted there.
enum : uint8_t
{
  Ei_class = 4,
  Ei_data = 5,
  Elf_class_32 = 1,
  Elf_data_lsb = 1,
};

enum : uint32_t
{
  Pt_null = 0,
  Pt_load = 1,
  Pt_dynamic = 2,
  Pt_kip = 0x10,
  Pt_koptions = 0x11,
};

enum : uint32_t
{
  Pf_x = 1,
  Pf_w = 2,
  Pf_r = 4,
};

constexpr uint16_t Em_arm = 40;

char *virt(unsigned long phys)
{
  return reinterpret_cast<char *>(
    static_cast<uintptr_t>(Platform_base::platform->to_virt(phys)));
}

// Other segment types yield only access bits, so after segment_kind() they match none of the types
// named here.
unsigned long kind_of(Elf32_phdr const &ph)
{
  unsigned long kind = 0;
  switch (ph.p_type)
    {
    case Pt_load: kind = Exec_load; break;
    case Pt_dynamic: kind = Exec_dynamic; break;
    case Pt_kip: kind = Exec_kip; break;
    case Pt_koptions: kind = Exec_koptions; break;
    default: break;
    }
  if (ph.p_flags & Pf_r)
    kind |= Exec_read;
  if (ph.p_flags & Pf_w)
    kind |= Exec_write;
  if (ph.p_flags & Pf_x)
    kind |= Exec_execute;
  return kind;
}

// Lets handlers compare the type alone: a read-only and a writable load segment both give
// Exec_load.
unsigned long segment_kind(unsigned long kind)
{ return kind & ~static_cast<unsigned long>(Exec_access_mask); }

char const *elf_region_name(Boot_module const &mod)
{ return mod.cmdline ? mod.cmdline : ".[Unknown]"; }

// Word-wise copying may only touch 8-byte aligned words: the loader runs with
// the MMU off, where an unaligned access faults.
void copy_segment(char *dst, char const *src, unsigned long filesz, unsigned long memsz)
{
  using Word = uint64_t __attribute__((may_alias));

  // Never write past the range that was checked and reserved.
  unsigned long const n = filesz < memsz ? filesz : memsz;
  unsigned long i = 0;
  // The OR has its low three bits clear only if both addresses do. For dst 0x1000 and src 0x2004
  // it ends in 4, so everything goes byte by byte.
  if (((reinterpret_cast<uintptr_t>(dst) | reinterpret_cast<uintptr_t>(src)) & 7) == 0)
    {
      // With filesz 100 and memsz 128, one block of 64 bytes, four words and four single bytes are
      // copied, then 28 bytes are zeroed.
      for (; i + 64 <= n; i += 64)
        {
          Word *d = reinterpret_cast<Word *>(dst + i);
          Word const *s = reinterpret_cast<Word const *>(src + i);
          for (unsigned w = 0; w < 8; ++w)
            d[w] = s[w];
        }
      for (; i + 8 <= n; i += 8)
        *reinterpret_cast<Word *>(dst + i) = *reinterpret_cast<Word const *>(src + i);
    }
  for (; i < n; ++i)
    dst[i] = src[i];
  for (; i < memsz; ++i)
    dst[i] = 0;
}

}

int exec_load_elf(Exec_handler handler, Elf_handle *handle, char const **error,
                  unsigned long *entry)
{
  Boot_module const &m = handle->mod;
  // A module whose end is not above its start counts as empty, instead of wrapping to a huge size,
  // and fails the header check.
  unsigned long const size = m.end > m.start ? m.end - m.start : 0;
  char const *image = virt(m.start);

  Elf32_header h;
  // The size comes first, so that memcmp and the header copy stay inside the module.
  if (size < sizeof(h) || memcmp(image, "\177ELF", 4) != 0)
    {
      *error = "no ELF executable";
      return -1;
    }
  // Copied out: the headers need not be word aligned in the file.
  memcpy(&h, image, sizeof(h));
  if (h.e_ident[Ei_class] != Elf_class_32 || h.e_ident[Ei_data] != Elf_data_lsb
      || h.e_machine != Em_arm)
    {
      *error = "wrong ELF architecture";
      return -1;
    }
  // A program-header table that does not fit the file is no executable.
  if (h.e_phnum
      && (h.e_phentsize < sizeof(Elf32_phdr) || h.e_phoff > size
          || (size - h.e_phoff) / h.e_phentsize < h.e_phnum))
    {
      *error = "no ELF executable";
      return -1;
    }

  // Optional, and set before any handler runs. This is the entry as linked; a relocation offset is
  // not added.
  if (entry)
    *entry = h.e_entry;

  for (unsigned i = 0; i < h.e_phnum; ++i)
    {
      Elf32_phdr ph;
      // Steps by the file's own entry size, which may exceed sizeof(ph). The check above has shown
      // that the whole table lies within the module.
      memcpy(&ph, image + h.e_phoff + i * h.e_phentsize, sizeof(ph));
      if (ph.p_type == Pt_null)
        continue;
      // Handler results are passed through without touching *error, so that text is meaningful
      // only for the failures found above.
      if (int r = handler(handle, ph.p_offset, ph.p_filesz, ph.p_paddr, ph.p_vaddr,
                          ph.p_memsz, ph.p_align, kind_of(ph)))
        return r;
    }
  return 0;
}

int qk_exec_gather_info(Elf_handle *handle, unsigned long, unsigned long,
                        unsigned long p_paddr, unsigned long, unsigned long p_memsz,
                        unsigned long p_align, unsigned long kind)
{
  Section_info *s = static_cast<Section_info *>(handle);
  // Empty segments are ignored entirely, before a region of size 0 could be formed.
  if (p_memsz == 0)
    return 0;

  if (segment_kind(kind) == Exec_dynamic)
    s->has_dynamic = true;
  if (segment_kind(kind) != Exec_load)
    return 0;

  Region const r = Region::start_size(p_paddr, p_memsz);
  // Start and end grow to span all load segments, gaps included. The caller has to preset them so
  // that the first segment replaces both.
  if (p_paddr < s->start)
    s->start = p_paddr;
  if (r.end() > s->end)
    s->end = r.end();
  if (p_align > s->align)
    s->align = p_align;
  // One segment that lies outside RAM or hits a reserved region is enough, and later segments do
  // not reset the flag. The answer therefore depends on what has been reserved before this pass.
  if (!ram->contains(r) || find_region_overlap(r))
    s->needs_relocation = true;
  return 0;
}

int qk_exec_add_region(Elf_handle *handle, unsigned long, unsigned long,
                       unsigned long p_paddr, unsigned long, unsigned long p_memsz,
                       unsigned long, unsigned long kind)
{
  Elf_info *e = static_cast<Elf_info *>(handle);
  if (p_memsz == 0 || segment_kind(kind) != Exec_load)
    return 0;

  // The offset may be negative in two's complement: the sum wraps in 32 bits.
  unsigned long const begin = p_paddr + e->offset;
  Region const n = Region::start_size(begin, p_memsz, elf_region_name(e->mod), e->type,
                                      e->type == Region::Root ? Region::Sub_root : 0);
  // Fatal, because loading there would overwrite whatever the other region protects. The segments
  // added earlier by the same walk are also in the list, so overlaps within one program show up
  // too.
  if (Region const *o = find_region_overlap(n))
    {
      printf("  New region for list %s:\t", n.name());
      n.vprint();
      printf("  overlaps with:         \t");
      o->vprint();
      regions->dump();
      panic("region overlap");
    }
  regions->add(n, true);
  return 0;
}

int qk_exec_read_exec(Elf_handle *handle, unsigned long p_offset,
                      unsigned long p_filesz, unsigned long p_paddr, unsigned long,
                      unsigned long p_memsz, unsigned long, unsigned long kind)
{
  Load_info *l = static_cast<Load_info *>(handle);
  if (p_memsz == 0 || segment_kind(kind) != Exec_load)
    return 0;

  unsigned long const target = p_paddr + l->offset;
  // Checked over p_memsz rather than p_filesz, as the zero-filled part is written as well.
  if (!ram->contains(Region::start_size(target, p_memsz)))
    {
      printf("To be loaded binary region is out of memory region.\n");
      printf(" Binary region: %lx - %lx\n", target, target + p_memsz);
      dump_ram_map();
      panic("Binary outside memory");
    }

  // p_offset counts from the start of the module, not from the target. Memory beyond p_filesz is
  // cleared, which gives the program its zeroed BSS.
  copy_segment(virt(target), virt(l->mod.start + p_offset), p_filesz, p_memsz);

  // A region of one byte, since ends are inclusive: this finds the entry holding the first byte of
  // the segment.
  Region *r = regions->contains(Region(target, target));
  if (!r)
    {
      printf("could not find %lx\n", target);
      regions->dump();
      panic("Oops: region for module not found\n");
    }
  r->name(elf_region_name(l->mod));

  // Called once the bytes are in place, with the relocated address rather than p_paddr.
  Platform_base::platform->module_load_hook(target, p_filesz, p_memsz, r->name());
  return 0;
}

int qk_exec_find_hdr(Elf_handle *handle, unsigned long, unsigned long,
                     unsigned long p_paddr, unsigned long, unsigned long p_memsz,
                     unsigned long, unsigned long kind)
{
  Hdr_info *h = static_cast<Hdr_info *>(handle);
  // Only bits 16 to 23 take part; differences elsewhere, such as in the load offset or flags, do
  // not matter.
  if (((kind >> 16) & 0xff) != ((h->hdr_type >> 16) & 0xff))
    return 0;
  // The address as linked, without a relocation offset.
  h->start = p_paddr;
  h->size = p_memsz;
  // Ends the walk at the first match. exec_load_elf() thus returns 1 if the header was found, 0 if
  // not, and -1 for a file it rejects.
  return 1;
}
