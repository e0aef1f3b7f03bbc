/*
 * Turns the module table carried in the image into absolute addresses and later into the module
 * information for the root task. init_modules_infos() must run first, since it sets the header and
 * record pointers that the other functions dereference. reserve() then protects the table and the
 * module bytes. construct_mbi() allocates the result, has the base class pack the modules, and
 * copies their new addresses out of the records, which move_module() keeps up to date.
 */
#include "boot_modules_image_mode.h"

#include <stdio.h>
#include <string.h>
#include <sys/types.h>

#include "support.h"

using namespace Qk::Boot_image;

namespace {

constexpr unsigned long Page_size = 0x1000;

// Being constexpr, this lets image_info be initialised at compile time, so its magic and version
// are present in the file before any code runs.
constexpr Image_info initial_image_info()
{
  Image_info i{};
  for (unsigned k = 0; k < sizeof(i.magic); ++k)
    i.magic[k] = Image_info_magic[k];
  i.version = Image_info_version;
  return i;
}

Mod_header *mod_header;
Mod_info *module_infos;
// Exclusive end of the header, the records and their texts, not of the module bytes; reserve()
// turns it into the inclusive end of a region.
unsigned long payload_end;

template<typename T>
T *ptr(uint64_t addr)
{ return reinterpret_cast<T *>(static_cast<unsigned long>(addr)); }

unsigned long addr(void const *p)
{ return reinterpret_cast<unsigned long>(p); }

// Addresses are 32 bits wide: a move downwards wraps.
uint64_t rebase(uint64_t field, unsigned long delta)
{ return static_cast<unsigned long>(field + delta); }

// A field of 0 names no text, in either addressing mode.
void make_absolute(uint64_t &field, void const *base)
{
  // Relative fields count from the structure that holds them: 0x40 in a record at 0x80001000
  // becomes 0x80001040.
  if (field)
    field = rebase(field, addr(base));
}

void extend_payload_end(unsigned long end)
{
  if (end > payload_end)
    payload_end = end;
}

void extend_payload_end_by_text(uint64_t text)
{
  if (!text)
    return;
  char const *s = ptr<char const>(text);
  extend_payload_end(addr(s) + strlen(s) + 1);
}

// Room for the text and its terminator, rounded up to 4 bytes: "abc" takes 4 and "abcd" takes 8.
// Null counts as an empty text and still takes 4. construct_mbi() sizes the block with this
// function and Mbi_writer advances by it, so both must stay in agreement.
unsigned long cmdline_space(char const *cmdline)
{ return (strlen(cmdline ? cmdline : "") + 1 + 3) & ~3ul; }

char const *record_cmdline(Mod_info const &r)
{ return ptr<char const>(r.cmdline); }

unsigned record_kind(Mod_info const &r)
{ return r.flags & Mod_info_flag_mod_mask; }

// Fills the module-information entries and the command-line copies behind
// them, both given by their physical addresses.
class Mbi_writer
{
public:
  Mbi_writer(unsigned long entries, unsigned long texts)
  : _entry(entries), _text(texts)
  {}

  // Entries must not be added beyond the count used for sizing, as nothing is checked here.
  // Without a command line the field keeps the zero from clearing the block, and no text space is
  // used.
  qkutil_qkmod_mod *add(uint64_t flags, char const *cmdline)
  {
    auto *e = static_cast<qkutil_qkmod_mod *>(module_virt(_entry));
    _entry += sizeof(*e);
    e->flags = flags;
    if (cmdline)
      {
        strcpy(static_cast<char *>(module_virt(_text)), cmdline);
        e->cmdline = _text;
        _text += cmdline_space(cmdline);
      }
    return e;
  }

private:
  unsigned long _entry;
  unsigned long _text;
};

}

Image_info image_info __attribute__((section(".data.image_info"), used))
  = initial_image_info();

void init_modules_infos()
{ init_modules_infos(image_info, addr(_start)); }

void init_modules_infos(Image_info &info, unsigned long image_start)
{
  // The distance between where the image runs and the start recorded in it. On a repeated call
  // with the same start it is 0, and the flags set below keep the table from being rebased twice.
  unsigned long const delta = image_start - static_cast<unsigned long>(info.start_of_binary);
  info.start_of_binary = image_start;
  info.end_of_binary = rebase(info.end_of_binary, delta);
  info.module_data_start = rebase(info.module_data_start, delta);
  if (info.bin_addr_end_bin)
    info.bin_addr_end_bin = rebase(info.bin_addr_end_bin, delta);

  if (!info.version || !info.end_of_binary || !info.module_data_start
      || !info.module_header)
    panic("bootstrap ELF file post-processing did not run");

  // module_header is an offset from the image start and stays one, so it needs the start_of_binary
  // updated above.
  mod_header = ptr<Mod_header>(rebase(info.start_of_binary, info.module_header));
  assert(((unsigned long)mod_header & 7ul) == 0);

  bool const hdr_direct = mod_header->flags & Mod_info_flag_direct_addressing_hdr;
  module_infos = hdr_direct ? ptr<Mod_info>(mod_header->mods)
                            : ptr<Mod_info>(rebase(mod_header->mods, addr(mod_header)));
  assert(((unsigned long)module_infos & 7ul) == 0);

  // The header and each record carry their own addressing flag, so a table may mix both forms. The
  // flag is set only after the fields are converted.
  if (!hdr_direct)
    {
      make_absolute(mod_header->mbi_cmdline, mod_header);
      mod_header->mods = addr(module_infos);
      mod_header->flags |= Mod_info_flag_direct_addressing_hdr;
    }

  // Found by taking the maximum over everything, because the texts may lie in any order behind the
  // header. The texts can be measured only once their addresses are absolute.
  payload_end = 0;
  extend_payload_end(addr(mod_header + 1));
  extend_payload_end(addr(module_infos + mod_header->num_mods));
  extend_payload_end_by_text(mod_header->mbi_cmdline);
  for (unsigned i = 0; i < mod_header->num_mods; ++i)
    {
      Mod_info &r = module_infos[i];
      if (!(r.flags & Mod_info_flag_direct_addressing))
        {
          make_absolute(r.start, &r);
          make_absolute(r.name, &r);
          make_absolute(r.cmdline, &r);
          make_absolute(r.md5sum_compr, &r);
          make_absolute(r.md5sum_uncompr, &r);
          r.flags |= Mod_info_flag_direct_addressing;
        }
      extend_payload_end_by_text(r.name);
      extend_payload_end_by_text(r.cmdline);
      extend_payload_end_by_text(r.md5sum_compr);
      extend_payload_end_by_text(r.md5sum_uncompr);
    }
}

char const *mbi_cmdline()
{ return ptr<char const>(mod_header->mbi_cmdline); }

void Boot_modules_image_mode::reserve()
{
  // Without this region, a search for free RAM could hand out the table that construct_mbi() still
  // reads.
  regions->add(Region(addr(mod_header), payload_end - 1, ".modinfo", Region::Boot));

  for (unsigned i = 0; i < num_modules(); ++i)
    {
      Module const m = module(i);
      // An empty module has no bytes to protect; construct_mbi names it.
      if (m.end == m.start)
        continue;
      unsigned long const start = Platform_base::platform->to_phys(m.start);
      regions->add(mod_region(i, start, m.end - m.start));
    }
}

Boot_modules::Module Boot_modules_image_mode::module(unsigned index, bool) const
{
  // The uncompress argument has no effect: the bytes are described as stored.
  assert(index < num_modules());
  Mod_info const &r = module_infos[index];
  unsigned long const start = static_cast<unsigned long>(r.start);
  return Module{start, start + r.size, record_cmdline(r)};
}

unsigned Boot_modules_image_mode::num_modules() const
{ return mod_header->num_mods; }

int Boot_modules_image_mode::base_mod_idx(int kind) const
{
  // Filters out negative kinds before the cast to unsigned below.
  if (kind < 0)
    return -1;
  for (unsigned i = 0; i < num_modules(); ++i)
    if (record_kind(module_infos[i]) == static_cast<unsigned>(kind))
      return static_cast<int>(i);
  return -1;
}

void Boot_modules_image_mode::move_module(unsigned index, unsigned long dest)
{
  Module const m = module(index);
  _move_module(index, dest, m.start, m.end - m.start);
  // Written back because construct_mbi() fills the module information from the records after the
  // move.
  module_infos[index].start = dest;
}

qkutil_qkmod_info *
Boot_modules_image_mode::construct_mbi(unsigned long mod_addr,
                                       Internal_module_list const &internal_modules)
{
  unsigned const n = num_modules();
  unsigned const mod_count = n + internal_modules.cnt;
  assert(mod_count >= 1);

  // Layout of the block: the info structure, one entry per module, then the command lines. The
  // texts are counted before allocation, so the block need not grow.
  unsigned long size = sizeof(qkutil_qkmod_info) + sizeof(qkutil_qkmod_mod) * mod_count;
  for (unsigned i = 0; i < n; ++i)
    size += cmdline_space(record_cmdline(module_infos[i]));
  for (Internal_module_base *m = internal_modules.root; m; m = m->next())
    size += cmdline_space(m->cmdline());
  unsigned long const block_size = (size + Page_size - 1) & ~(Page_size - 1);

  // Searched for while the modules are still reserved at their old places, so the block cannot
  // land on them.
  unsigned long const block = mem_manager->find_free_ram(block_size, 0, ~0ull, 12);
  if (!block)
    panic("fatal: could not allocate MBI memory: %lu bytes\n", block_size);
  // Registered before move_modules() looks for space, which keeps the packed modules off this
  // block.
  regions->add(Region::start_size(block, block_size, ".mbi_rt", Region::Root,
                                  Region::Sub_root));
  auto *mbi = static_cast<qkutil_qkmod_info *>(module_virt(block));
  memset(mbi, 0, size);

  unsigned long const entries = block + sizeof(qkutil_qkmod_info);
  mbi->mods_count = mod_count;
  mbi->mods_addr = entries;

  // Checked before anything moves: an empty module has no last byte, and regions are kept with
  // inclusive ends.
  for (unsigned i = 0; i < n; ++i)
    if (!module_infos[i].size)
      {
        char const *name = ptr<char const>(module_infos[i].name);
        // The board's C library has no %zd.
        panic("Module %d '%s' empty, modules must not have zero size.",
              static_cast<int>(i), name ? name : "");
      }

  // Changes the start in each record, so no entry may be filled before this point.
  move_modules(mod_addr);

  // The kernel, the root pager and the root task lead, by their kind and
  // whatever their record order; the kernel's command line is the first.
  Mbi_writer out(entries, entries + sizeof(qkutil_qkmod_mod) * mod_count);
  // Captures the writer by reference, as each call advances its entry and text positions.
  auto add_record = [&](Mod_info const &r) {
    qkutil_qkmod_mod *e = out.add(record_kind(r), record_cmdline(r));
    e->mod_start = r.start;
    e->mod_end = r.start + r.size;
  };
  // One pass over the records per kind. Records numbered root task, kernel, root pager come out as
  // kernel, root pager, root task; several of one kind keep their record order.
  for (unsigned kind = Mod_info_flag_mod_kernel; kind <= Mod_info_flag_mod_roottask; ++kind)
    for (unsigned i = 0; i < n; ++i)
      if (record_kind(module_infos[i]) == kind)
        add_record(module_infos[i]);
  // Takes exactly the kinds outside the range above, so each record is added once and the total
  // matches mods_count.
  for (unsigned i = 0; i < n; ++i)
    if (record_kind(module_infos[i]) < Mod_info_flag_mod_kernel
        || record_kind(module_infos[i]) > Mod_info_flag_mod_roottask)
      add_record(module_infos[i]);

  // Internal modules come last with flags of 0. They have no record, so each supplies its own
  // start and end.
  for (Internal_module_base *m = internal_modules.root; m; m = m->next())
    m->set_region(out.add(0, m->cmdline()));

  return mbi;
}
