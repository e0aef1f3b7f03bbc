// Boot modules: the image's records made absolute, the modules packed in
// RAM, and the module information for the root task.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "boot_lists.h"
#include "boot_modules_image_mode.h"
#include "bootstrap_stubs.h"
#include "test_platform.h"

using namespace Qk::Boot_image;
using testing::HasSubstr;

namespace {

// Addresses are turned straight into pointers here, so the test RAM has to be mapped at this exact
// place. Several expected texts spell the result out, such as "behind 30100000", and change with
// this base.
constexpr uintptr_t Ram_base = 0x30000000;
constexpr size_t Ram_size = 0x1000000;
constexpr unsigned long Page = 0x1000;

// Works because Page is a power of two: 0x1800 becomes 0x2000, while 0x2000 and 0 stay as they
// are.
unsigned long round_page(unsigned long v) { return (v + Page - 1) & ~(Page - 1); }

// The message of the panic that `f` stops with, its output swallowed.
template<typename F>
std::string panic_of(F &&f)
{
  // gtest allows one stdout capture at a time, so `f` must not start its own. The capture is
  // closed after the catch, which covers both the normal and the panicking way out.
  testing::internal::CaptureStdout();
  std::string msg = "(no panic)";
  try { f(); }
  catch (Boot_panic const &p) { msg = p.what(); }
  testing::internal::GetCapturedStdout();
  return msg;
}

// `kind` ends up in the record's flags. An unset `cmdline` is written as a zero field, which
// differs from the address of an empty string.
struct Spec_module
{
  unsigned kind;
  std::string name;
  std::optional<std::string> cmdline;
  uint32_t size;
};

// Writes a module header, its records, their strings and the module bytes
// at `at`, as the image tool does: addresses relative to the record that
// holds them, or absolute with the direct-addressing flags.
class Image_writer
{
public:
  Image_writer(uintptr_t at, bool relative) : _at(at), _relative(relative) {}

  uintptr_t header() const { return _at; }
  // Valid only after write(), which appends one start per module; before that at() throws. Use one
  // writer per image, as a second write() would append behind the old starts.
  uintptr_t module_bytes(unsigned i) const { return _starts.at(i); }
  // Differs for module indexes 0 to 255, then repeats; index 96 gives 0xa0 + 96 = 256, cut to 0.
  static uint8_t fill(unsigned i) { return static_cast<uint8_t>(0xa0 + i); }

  // The layout is header, record array, strings, then the module bytes from the next page on.
  // Records are filled in two passes, because a module's start is known only once all strings are
  // placed.
  void write(std::string const &mbi_cmdline, std::vector<Spec_module> const &mods)
  {
    auto *hdr = reinterpret_cast<Mod_header *>(_at);
    auto *recs = reinterpret_cast<Mod_info *>(_at + sizeof(Mod_header));
    // The string cursor must stand behind the last record before string() is first called, or the
    // texts would overwrite the records.
    _text = reinterpret_cast<uintptr_t>(recs + mods.size());

    memcpy(hdr->magic, Mod_header_magic, sizeof(hdr->magic));
    hdr->num_mods = mods.size();
    hdr->flags = _relative ? 0 : Mod_info_flag_direct_addressing_hdr;
    // Header fields count from the header, record fields from their own record. Passing the wrong
    // base to field() shifts the address in the relative form and goes unnoticed in the absolute
    // one.
    hdr->mbi_cmdline = field(string(mbi_cmdline), _at);
    hdr->mods = field(reinterpret_cast<uintptr_t>(recs), _at);

    for (unsigned i = 0; i < mods.size(); ++i)
      {
        Mod_info &r = recs[i];
        uintptr_t const self = reinterpret_cast<uintptr_t>(&r);
        memcpy(r.magic, Mod_info_magic, sizeof(r.magic));
        r.flags = mods[i].kind | (_relative ? 0u : unsigned{Mod_info_flag_direct_addressing});
        r.size = r.size_uncompressed = mods[i].size;
        r.name = field(string(mods[i].name), self);
        // The zero for "no command line" bypasses field(): in relative form 0 - self would become
        // a non-zero offset.
        r.cmdline = mods[i].cmdline ? field(string(*mods[i].cmdline), self) : 0;
        // Filler of the length of an MD5 text, 32 characters plus the terminator, not a digest of
        // the module bytes.
        r.md5sum_compr = field(string(std::string(32, 'c')), self);
        r.md5sum_uncompr = field(string(std::string(32, 'u')), self);
        r.attrs = 0;
      }
    // Taken before rounding, so it is the address just behind the last string's terminator. Tests
    // expect the ".modinfo" region to end one byte earlier.
    _payload_end = _text;

    uintptr_t bytes = round_page(_text);
    for (unsigned i = 0; i < mods.size(); ++i)
      {
        memset(reinterpret_cast<void *>(bytes), fill(i), mods[i].size);
        recs[i].start = field(bytes, reinterpret_cast<uintptr_t>(&recs[i]));
        _starts.push_back(bytes);
        // An empty module still takes a page, so no two modules share a start. A size of 0x2100
        // advances by 0x3000.
        bytes += round_page(mods[i].size ? mods[i].size : 1);
      }
    _end = bytes;
  }

  uintptr_t payload_end() const { return _payload_end; }
  uintptr_t end() const { return _end; }

private:
  // Returns the absolute address of the copy, terminator included, and moves the cursor behind it;
  // field() makes it relative where needed.
  uintptr_t string(std::string const &s)
  {
    uintptr_t const a = _text;
    memcpy(reinterpret_cast<void *>(a), s.c_str(), s.size() + 1);
    _text += s.size() + 1;
    return a;
  }

  // Each target lies behind the record or header that refers to it, so the 32-bit difference is a
  // plain forward distance.
  uint64_t field(uintptr_t target, uintptr_t self) const
  { return _relative ? static_cast<uint32_t>(target - self) : target; }

  uintptr_t _at;
  bool _relative;
  uintptr_t _text = 0;
  uintptr_t _payload_end = 0;
  uintptr_t _end = 0;
  std::vector<uintptr_t> _starts;
};

// Image information as the image tool leaves it for an image linked at
// 0x01000000 that runs at `Ram_base`.
Image_info tool_info(uintptr_t header)
{
  // Value-initialized, so fields not set below are zero; one test relies on that for
  // bin_addr_end_bin.
  Image_info i{};
  memcpy(i.magic, Image_info_magic, sizeof(i.magic));
  i.version = Image_info_version;
  i.start_of_binary = 0x01000000;
  i.end_of_binary = 0x01008000;
  i.module_data_start = 0x01009000;
  // An offset from the image start rather than a link address: for a header at 0x30010000 it is
  // 0x10000.
  i.module_header = header - Ram_base;
  return i;
}

// Tests refer to these by index: 0 and 3 are unspecified, 1 is the root task, 2 the kernel and 4
// pager0. Sizes that are no page multiple, like 0x1001, make rounding errors visible.
std::vector<Spec_module> sample_modules()
{
  return {
    { Mod_info_flag_mod_unspec, "vexa", "vexa", 0x1800 },
    { Mod_info_flag_mod_roottask, "kado", "kado rom/hello.cfg", 0x2100 },
    { Mod_info_flag_mod_kernel, "tessel", "tessel -serial_esc", 0x3000 },
    { Mod_info_flag_mod_unspec, "hello.cfg", std::nullopt, 0x10 },
    { Mod_info_flag_mod_pager0, "pager0", "pager0", 0x1001 },
  };
}

// `end` is inclusive, as in Region. The name is held as text, so comparing views does not depend
// on which string object a region points to.
struct Region_view
{
  uint64_t begin, end;
  std::string name;
  Region::Type type;
  uint16_t sub;
  bool operator==(Region_view const &) const = default;
};

std::vector<Region_view> regions_of(Region_list const &l)
{
  // A null name is shown as "", since a std::string must not be built from a null pointer.
  std::vector<Region_view> v;
  for (Region const *r = l.begin(); r < l.end(); ++r)
    v.push_back({r->begin(), r->end(), r->name() ? r->name() : "", r->type(), r->sub_type()});
  return v;
}

// `end` is exclusive here, start + size, unlike in Region_view.
struct Entry
{
  uint64_t flags, start, end;
  std::optional<std::string> cmdline;
  bool operator==(Entry const &) const = default;
};

// The addresses in the module information are used as pointers, which works because the test RAM
// is mapped at the addresses it stands for. A zero command line becomes nullopt and is not
// dereferenced.
std::vector<Entry> entries_of(qkutil_qkmod_info const *mbi)
{
  std::vector<Entry> v;
  auto const *e = reinterpret_cast<qkutil_qkmod_mod const *>(static_cast<uintptr_t>(mbi->mods_addr));
  for (unsigned i = 0; i < mbi->mods_count; ++i)
    {
      std::optional<std::string> c;
      if (e[i].cmdline)
        c = reinterpret_cast<char const *>(static_cast<uintptr_t>(e[i].cmdline));
      v.push_back({e[i].flags, e[i].mod_start, e[i].mod_end, c});
    }
  return v;
}

class Boot_modules_test : public testing::Test
{
protected:
  void SetUp() override
  {
    // A fatal failure in SetUp() makes gtest skip the test body, which would otherwise write to
    // memory that is not the test's own.
    ASSERT_TRUE(mem.ok()) << "test RAM at " << std::hex << Ram_base << " is taken";
    ram->add(Region::start_size(Ram_base, Ram_size, ".ram", Region::Ram));
  }

  Test_platform platform;
  Boot_lists lists;
  Test_ram mem{Ram_base, Ram_size};
  Boot_modules_image_mode mods;
};

// The payload starts 0x10000 into the test RAM; modules go from 1 MiB on.
constexpr uintptr_t Payload = Ram_base + 0x10000;
// Handed directly to construct_mbi() and move_modules(); the -modaddr in a sample command line is
// merely compared as text. The sample modules take 0xb000 bytes in whole pages, so their source
// places end well below this address.
constexpr unsigned long Mod_addr = Ram_base + 0x100000;

// Holds a copy of the command line, because the RAM with the original is wiped before the two
// boots are compared.
struct Module_view
{
  unsigned long start, end;
  std::optional<std::string> cmdline;
  bool operator==(Module_view const &) const = default;
};

struct Boot_result
{
  std::vector<Module_view> modules;
  std::string mbi_cmdline;
  std::vector<Region_view> reserved;
  std::vector<Entry> entries;
  std::vector<Region_view> placed;
};

TEST_F(Boot_modules_test, RelativeAndAbsoluteRecordsGiveTheSameBoot)
{
  auto boot = [&](bool relative) {
    // Each run needs lists without the regions of the run before, hence also the new RAM entry.
    Boot_lists fresh;
    ram->add(Region::start_size(Ram_base, Ram_size, ".ram", Region::Ram));
    Image_writer img(Payload, relative);
    img.write("bootstrap -modaddr 0x01100000", sample_modules());
    Image_info info = tool_info(img.header());
    // Changes `info` and the records in place; module() and reserve() depend on it having run.
    init_modules_infos(info, Ram_base);

    // Link addresses move by 0x30000000 - 0x01000000 = 0x2f000000, so the end 0x01008000 becomes
    // 0x30008000. The unset bin_addr_end_bin must stay 0 and not turn into 0x2f000000.
    EXPECT_EQ(info.start_of_binary, Ram_base);
    EXPECT_EQ(info.end_of_binary, Ram_base + 0x8000);
    EXPECT_EQ(info.module_data_start, Ram_base + 0x9000);
    EXPECT_EQ(info.bin_addr_end_bin, 0u);

    auto const *hdr = reinterpret_cast<Mod_header const *>(img.header());
    // Set by the image writer in the absolute run; in the relative run it shows that the records
    // have been converted.
    EXPECT_TRUE(hdr->flags & Mod_info_flag_direct_addressing_hdr);

    Boot_result res;
    // Taken before construct_mbi(), which moves the modules; these are the places in the image.
    for (unsigned i = 0; i < mods.num_modules(); ++i)
      {
        Boot_modules::Module const m = mods.module(i);
        res.modules.push_back({m.start, m.end, m.cmdline ? std::optional<std::string>(m.cmdline)
                                                         : std::nullopt});
      }
    res.mbi_cmdline = mbi_cmdline();
    mods.reserve();
    res.reserved = regions_of(*regions);
    EXPECT_EQ(res.reserved.front(),
              (Region_view{img.header(), img.payload_end() - 1, ".modinfo", Region::Boot, 0}));

    testing::internal::CaptureStdout();
    qkutil_qkmod_info *mbi = mods.construct_mbi(Mod_addr, Internal_module_list());
    testing::internal::GetCapturedStdout();
    res.entries = entries_of(mbi);
    res.placed = regions_of(*regions);
    // Wiped so that the second boot cannot pass by reading what the first one left. All of `res`
    // consists of copies.
    memset(mem.at(Ram_base), 0, Ram_size);
    return res;
  };

  Boot_result const rel = boot(true);
  Boot_result const abs = boot(false);

  ASSERT_EQ(rel.modules.size(), 5u);
  EXPECT_EQ(rel.modules, abs.modules);
  // Two equally wrong boots would still match each other, so some values of the relative one are
  // checked against the sample itself.
  EXPECT_EQ(rel.modules[2].cmdline, "tessel -serial_esc");
  EXPECT_EQ(rel.modules[2].end - rel.modules[2].start, 0x3000u);
  EXPECT_EQ(rel.modules[3].cmdline, std::nullopt);
  EXPECT_EQ(rel.mbi_cmdline, "bootstrap -modaddr 0x01100000");
  EXPECT_EQ(rel.mbi_cmdline, abs.mbi_cmdline);
  EXPECT_EQ(rel.reserved, abs.reserved);
  EXPECT_EQ(rel.entries, abs.entries);
  EXPECT_EQ(rel.placed, abs.placed);
}

TEST_F(Boot_modules_test, ReserveProtectsRecordsAndModulesWhereTheyLie)
{
  Image_writer img(Payload, true);
  img.write("bootstrap", sample_modules());
  Image_info info = tool_info(img.header());
  init_modules_infos(info, Ram_base);
  mods.reserve();

  std::vector<Region_view> want{
    { img.header(), img.payload_end() - 1, ".modinfo", Region::Boot, 0 } };
  auto const spec = sample_modules();
  // Module regions keep the exact size, not whole pages: module 3 with 0x10 bytes ends at its
  // start + 0xf. The sub type carries the record index.
  for (unsigned i = 0; i < spec.size(); ++i)
    want.push_back({ img.module_bytes(i), img.module_bytes(i) + spec[i].size - 1,
                     ".Module", Region::Boot, static_cast<uint16_t>(i) });
  EXPECT_EQ(regions_of(*regions), want);
}

TEST_F(Boot_modules_test, ModulesFoundByKindNotByRecordOrder)
{
  Image_writer img(Payload, true);
  img.write("bootstrap", sample_modules());
  Image_info info = tool_info(img.header());
  init_modules_infos(info, Ram_base);

  EXPECT_EQ(mods.base_mod_idx(Mod_info_flag_mod_kernel), 2);
  EXPECT_EQ(mods.base_mod_idx(Mod_info_flag_mod_pager0), 4);
  EXPECT_EQ(mods.base_mod_idx(Mod_info_flag_mod_roottask), 1);
  // Modules 0 and 3 are both of this kind; the first in record order is returned.
  EXPECT_EQ(mods.base_mod_idx(Mod_info_flag_mod_unspec), 0);
  // No sample record has kind 5, and -1 must not match one either.
  EXPECT_EQ(mods.base_mod_idx(5), -1);
  EXPECT_EQ(mods.base_mod_idx(-1), -1);
}

TEST_F(Boot_modules_test, ModuleInformationListsKernelPagerRootTaskFirst)
{
  Image_writer img(Payload, true);
  img.write("bootstrap", sample_modules());
  Image_info info = tool_info(img.header());
  init_modules_infos(info, Ram_base);
  mods.reserve();

  // An internal module has no record in the image and supplies its own range. The numbers lie
  // outside the test RAM and are expected back unchanged in the last entry.
  struct Fixed_module final : Internal_module_base
  {
    using Internal_module_base::Internal_module_base;
    void set_region(qkutil_qkmod_mod *e) const override
    { e->mod_start = 0x1234000; e->mod_end = 0x1235000; }
  } dt("rom/dtb");
  Internal_module_list internal;
  internal.push(&dt);

  testing::internal::CaptureStdout();
  qkutil_qkmod_info *mbi = mods.construct_mbi(Mod_addr, internal);
  testing::internal::GetCapturedStdout();

  // Evaluated after construct_mbi(), so it yields the addresses after the move. The index remains
  // the record index although the entries are in another order.
  auto const start = [&](unsigned i) { return uint64_t{mods.module(i).start}; };
  auto const spec = sample_modules();
  auto const e = [&](unsigned i) {
    return Entry{ spec[i].kind, start(i), start(i) + spec[i].size, spec[i].cmdline };
  };
  // Kernel 2, pager0 4 and root task 1 lead, the others follow in record order, and internal
  // modules come last. The flags hold the bare kind, without the direct-addressing bit.
  EXPECT_EQ(entries_of(mbi),
            (std::vector<Entry>{ e(2), e(4), e(1), e(0), e(3),
                                 Entry{0, 0x1234000, 0x1235000, "rom/dtb"} }));

  uintptr_t const block = reinterpret_cast<uintptr_t>(mbi);
  EXPECT_EQ(block % Page, 0u);
  EXPECT_EQ(mbi->mods_addr, block + sizeof(qkutil_qkmod_info));
  EXPECT_EQ(mbi->flags, 0u);
  EXPECT_EQ(mbi->cmdline, 0u);
  EXPECT_EQ(mbi->vbe_ctrl_info, 0u);
  EXPECT_EQ(mbi->vbe_mode_info, 0u);

  // The copies follow the entries, each padded to 4 bytes.
  auto const *ent = reinterpret_cast<qkutil_qkmod_mod const *>(static_cast<uintptr_t>(mbi->mods_addr));
  // Six entries: five modules from the image and the internal one.
  EXPECT_EQ(ent[0].cmdline, mbi->mods_addr + 6 * sizeof(qkutil_qkmod_mod));
  // 18 characters and the terminator make 19 bytes, padded to 20; "pager0" needs 7, padded to 8.
  EXPECT_EQ(ent[1].cmdline, ent[0].cmdline + 20);   // "tessel -serial_esc"
  EXPECT_EQ(ent[2].cmdline, ent[1].cmdline + 8);    // "pager0"

  // A one-byte probe at the block finds the region around it, which covers the whole page however
  // little of it is used.
  Region *mbi_region = regions->find(Region::start_size(block, 1));
  ASSERT_NE(mbi_region, nullptr);
  EXPECT_EQ(Region_view({mbi_region->begin(), mbi_region->end(), mbi_region->name(),
                         mbi_region->type(), mbi_region->sub_type()}),
            (Region_view{block, block + Page - 1, ".mbi_rt", Region::Root, Region::Sub_root}));
}

TEST_F(Boot_modules_test, EmptyModuleStopsWithIndexAndName)
{
  auto spec = sample_modules();
  // Module 3 has no command line, so the name in the message has to come from the record's name
  // field.
  spec[3].size = 0;
  Image_writer img(Payload, false);
  img.write("bootstrap", spec);
  Image_info info = tool_info(img.header());
  init_modules_infos(info, Ram_base);
  mods.reserve();

  EXPECT_EQ(panic_of([&] { (void)mods.construct_mbi(Mod_addr, Internal_module_list()); }),
            "Module 3 'hello.cfg' empty, modules must not have zero size.");
}

TEST_F(Boot_modules_test, UnprocessedImageStops)
{
  Image_writer img(Payload, true);
  img.write("bootstrap", sample_modules());

  // A zero end stays zero only when the image runs where it was linked.
  for (auto clear : { +[](Image_info &i) { i.version = 0; },
                      +[](Image_info &i) { i.start_of_binary = Ram_base; i.end_of_binary = 0; },
                      +[](Image_info &i) { i.start_of_binary = Ram_base; i.module_data_start = 0; },
                      +[](Image_info &i) { i.module_header = 0; } })
    {
      // Built anew for each case, so that just the one field changed by `clear` can cause the
      // panic. With start_of_binary at Ram_base the shift is 0; otherwise a zero end would become
      // 0x2f000000 and look set.
      Image_info info = tool_info(img.header());
      clear(info);
      EXPECT_EQ(panic_of([&] { init_modules_infos(info, Ram_base); }),
                "bootstrap ELF file post-processing did not run");
    }

  // The header offset becomes 0x10004, whose low three bits are 4, so the alignment check stops
  // before the header is used.
  Image_info info = tool_info(img.header() + 4);
  EXPECT_THAT(panic_of([&] { init_modules_infos(info, Ram_base); }),
              HasSubstr("((unsigned long)mod_header & 7ul) == 0"));
}

// Modules at addresses a test chooses, moved by the common packing code.
class Placed_modules final : public Boot_modules
{
public:
  explicit Placed_modules(std::vector<Module> m) : mods(std::move(m)) {}

  // Nothing to do: place() in the fixture below has already added the regions.
  void reserve() override {}
  Module module(unsigned i, bool) const override { return mods.at(i); }
  unsigned num_modules() const override { return mods.size(); }
  qkutil_qkmod_info *construct_mbi(unsigned long, Internal_module_list const &) override
  { return nullptr; }
  // The bytes are moved first, from the old start. `end` must be updated before `start`, since the
  // size is computed from the old pair; the other way round `end` would keep its old value.
  void move_module(unsigned i, unsigned long dest) override
  {
    _move_module(i, dest, mods[i].start, mods[i].end - mods[i].start);
    mods[i].end = dest + (mods[i].end - mods[i].start);
    mods[i].start = dest;
  }
  int base_mod_idx(int) const override { return -1; }

  using Boot_modules::move_modules;

  std::vector<Module> mods;
};

class Move_modules_test : public Boot_modules_test
{
protected:
  // Sets up bytes, region and module entry together, with the vector index as fill value and as
  // region sub type. The regions need the shared name object to be merged later.
  Placed_modules place(std::vector<std::pair<unsigned long, unsigned long>> at_size)
  {
    std::vector<Boot_modules::Module> m;
    for (unsigned i = 0; i < at_size.size(); ++i)
      {
        auto [at, size] = at_size[i];
        memset(mem.at(at), Image_writer::fill(i), size);
        // Bytes behind a module in its last page: cleared only by a copy.
        memset(mem.at(at + size), 0xee, round_page(at + size) - (at + size));
        m.push_back({at, at + size, nullptr});
        regions->add(Region::start_size(at, size, Module_region_name, Region::Boot,
                                        static_cast<uint16_t>(i)));
      }
    return Placed_modules(m);
  }

  // Reads through the module's current addresses, so after a move it checks the destination. The
  // range excludes `end`; an empty module would hold any fill.
  static bool holds(Boot_modules::Module const &m, uint8_t fill)
  {
    for (unsigned long a = m.start; a < m.end; ++a)
      if (*reinterpret_cast<uint8_t const *>(a) != fill)
        return false;
    return true;
  }
};

TEST_F(Move_modules_test, PacksInAddressOrderWithoutOverwriting)
{
  // In record order: one above the free area, one below, one that overlaps
  // the packed place of the lowest, and one right behind the packed area.
  Placed_modules mods = place({
    { Ram_base + 0x800000, 0x3001 },
    { Ram_base + 0x20000, 0x2800 },
    { Mod_addr + 0x1000, 0x1000 },
    { Mod_addr + 0x9000, 0x1800 },
  });
  // Lies below the target and must come through the packing unchanged.
  regions->add(Region(Ram_base, Ram_base + 0xfff, ".bootstrap", Region::Boot));

  testing::internal::CaptureStdout();
  mods.move_modules(Mod_addr);
  std::string const out = testing::internal::GetCapturedStdout();

  EXPECT_THAT(out, HasSubstr("  Moving up to 4 modules behind 30100000\n"));
  // By address the order is 1, 2, 3, 0, and sizes round up to 3, 1, 2 and 4 pages. Module 2 starts
  // at 0x30101000, inside the new place of module 1, so it has to leave first. Likewise module 0
  // ends at 0x30109000, the old first byte of module 3.
  EXPECT_EQ(mods.mods[1].start, Mod_addr);
  EXPECT_EQ(mods.mods[2].start, Mod_addr + 0x3000);
  EXPECT_EQ(mods.mods[3].start, Mod_addr + 0x4000);
  EXPECT_EQ(mods.mods[0].start, Mod_addr + 0x6000);
  for (unsigned i = 0; i < mods.mods.size(); ++i)
    {
      EXPECT_TRUE(holds(mods.mods[i], Image_writer::fill(i))) << i;
      // A copied module's last page is cleared behind it.
      if (mods.mods[i].end % Page)
        {
          EXPECT_EQ(*mem.at(mods.mods[i].end), 0) << i;
        }
    }
  // The printed ranges include their last byte, and the number in brackets is the size in bytes.
  EXPECT_THAT(out, HasSubstr("  moving module 02 { 30101000-30101fff } -> "
                             "{ 30103000-30103fff } [4096]\n"));

  // The module regions are merged into one of the root task's.
  EXPECT_EQ(regions_of(*regions),
            (std::vector<Region_view>{
              { Ram_base, Ram_base + 0xfff, ".bootstrap", Region::Boot, 0 },
              { Mod_addr, Mod_addr + 0x9000, ".Module", Region::Root, Region::Sub_root } }));
}

TEST_F(Move_modules_test, ModulesAtTheirPlaceAreNotCopiedButRecorded)
{
  // Already packed, in address order, behind other reserved memory.
  regions->add(Region(Mod_addr, Mod_addr + 0xffff, "busy", Region::Kernel));
  // "busy" pushes the first free page to 0x30110000. The first module takes two pages from there,
  // so the second belongs at 0x30112000: both targets equal the present places.
  Placed_modules mods = place({ { Mod_addr + 0x10000, 0x1800 }, { Mod_addr + 0x12000, 0x100 } });

  testing::internal::CaptureStdout();
  mods.move_modules(Mod_addr);
  std::string const out = testing::internal::GetCapturedStdout();

  EXPECT_EQ(out.find("moving module"), std::string::npos) << out;
  EXPECT_EQ(mods.mods[0].start, Mod_addr + 0x10000);
  EXPECT_EQ(mods.mods[1].start, Mod_addr + 0x12000);
  // Not copied: the bytes behind them in their pages are untouched.
  EXPECT_EQ(static_cast<uint8_t>(*mem.at(Mod_addr + 0x11800)), 0xee);
  // The cast matters where char is signed: 0xee would read as -18 and not equal 0xee.
  EXPECT_EQ(static_cast<uint8_t>(*mem.at(Mod_addr + 0x12100)), 0xee);
  EXPECT_EQ(regions_of(*regions),
            (std::vector<Region_view>{
              { Mod_addr, Mod_addr + 0xffff, "busy", Region::Kernel, 0 },
              { Mod_addr + 0x10000, Mod_addr + 0x120ff, ".Module", Region::Root,
                Region::Sub_root } }));
}

TEST_F(Move_modules_test, TargetOutsideRamOrOverReservedMemoryStops)
{
  // Two pages long, so each target below has a first page that fits and a second one that does
  // not.
  Placed_modules mods = place({ { Ram_base + 0x20000, 0x2000 } });
  regions->add(Region(Mod_addr, Mod_addr + 0xfff, "busy", Region::Kernel));

  EXPECT_EQ(panic_of([&] { mods.move_module(0, Ram_base + Ram_size - 0x1000); }),
            "Panic: Would move outside of RAM");
  testing::internal::CaptureStdout();
  // Not done with panic_of(), which throws the output away; here the report printed before the
  // panic is what gets checked.
  EXPECT_THROW(mods.move_module(0, Mod_addr - 0x1000), Boot_panic);
  std::string const out = testing::internal::GetCapturedStdout();
  EXPECT_THAT(out, HasSubstr("ERROR: module target [0x300ff000-0x30100fff) overlaps\n"));
  EXPECT_THAT(out, HasSubstr("cannot move module"));
}

TEST_F(Move_modules_test, NoRoomForModulesExits)
{
  Placed_modules mods = place({ { Ram_base + 0x20000, 0x2000 } });
  // The packing code ends the process, so gtest runs the statement in a child and checks its exit
  // code. The module needs two pages and the target leaves one before the end of RAM.
  EXPECT_EXIT(
    {
      mods.move_modules(Ram_base + Ram_size - 0x1000);
    },
    testing::ExitedWithCode(5), "");
}

TEST_F(Move_modules_test, SorterHoldsAtMost256Modules)
{
  std::vector<std::pair<unsigned long, unsigned long>> at_size;
  // One page each from 0x30200000 on. 256 packed pages from 0x30100000 end right below that, so
  // targets and sources do not overlap.
  for (unsigned i = 0; i < 257; ++i)
    at_size.push_back({ Ram_base + 0x200000 + i * Page, 0x10 });
  Placed_modules mods = place(at_size);

  EXPECT_EQ(panic_of([&] { mods.move_modules(Mod_addr); }),
            "too much modules for module sorter");

  at_size.pop_back();
  // place() is about to add the same ranges again, so the lists start over; the RAM entry has to
  // be added again with them.
  Boot_lists fresh;
  ram->add(Region::start_size(Ram_base, Ram_size, ".ram", Region::Ram));
  Placed_modules fit = place(at_size);
  testing::internal::CaptureStdout();
  fit.move_modules(Mod_addr);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(fit.mods[255].start, Mod_addr + 255 * Page);
}

// The default for `alt` is what the null command line case below expects to see printed.
std::string printed_name(char const *cmdline, char const *alt = "[KERNEL]")
{
  testing::internal::CaptureStdout();
  print_module_name(cmdline, alt);
  return testing::internal::GetCapturedStdout();
}

TEST(Module_name, PrintsTheTailOfTheFirstWord)
{
  std::string const dir(50, 'd');
  std::string const path = "rom/" + dir + "/tessel.elf";   // 65 characters
  // 65 characters are cut to the last 56, dropping the first 9. A name of exactly 56 is printed
  // whole.
  EXPECT_EQ(printed_name((path + " -serial_esc").c_str()), path.substr(path.size() - 56));
  EXPECT_EQ(printed_name("kado rom/hello.cfg"), "kado");
  EXPECT_EQ(printed_name(std::string(56, 'n').c_str()), std::string(56, 'n'));
  EXPECT_EQ(printed_name(""), "");
  // The alternative text stands in for a null command line only; an empty one prints nothing.
  EXPECT_EQ(printed_name(nullptr), "[KERNEL]");
}

}
