// The ELF program-header walker and the boot loader's two passes over the
// kernel, pager0 and root-task modules.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "boot_lists.h"
#include "bootstrap_stubs.h"
#include "elf_builder.h"
#include "exec.h"
#include "load_elf.h"
#include "test_platform.h"

namespace {

using testing::HasSubstr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// Keeps the output next to the panic text, because many checks here are about what was printed
// before the stop.
struct Outcome
{
  std::string panic;   // empty: no panic
  std::string out;
};

// The capture is read after the catch, so output from before a panic is kept. `f` must not capture
// stdout itself, and exceptions other than Boot_panic pass through.
Outcome run(std::function<void()> const &f)
{
  Outcome o;
  CaptureStdout();
  try
    {
      f();
    }
  catch (Boot_panic const &e)
    {
      o.panic = e.what();
    }
  o.out = GetCapturedStdout();
  return o;
}

// The arguments of one handler call in the order they arrive, so a whole walk can be compared with
// a list.
struct Seen
{
  unsigned long offset, filesz, paddr, vaddr, memsz, align, kind;
  bool operator==(Seen const &) const = default;
};

// gtest uses this to show the values when a comparison fails; numbers are in hex like the
// addresses in the tests.
std::ostream &operator<<(std::ostream &os, Seen const &s)
{
  return os << std::hex << "{off " << s.offset << " filesz " << s.filesz << " paddr "
            << s.paddr << " memsz " << s.memsz << " align " << s.align << " kind "
            << s.kind << "}";
}

// The walker passes its handle on to the handler, so state for the handler travels in a type
// derived from it.
struct Recorder : Elf_handle
{
  explicit Recorder(Boot_module const &m) : Elf_handle{m} {}

  std::vector<Seen> seen;
  // A vector size cannot match -1, so by default the walk is not cut short.
  int stop_after = -1;
};

int record(Elf_handle *h, unsigned long offset, unsigned long filesz, unsigned long paddr,
           unsigned long vaddr, unsigned long memsz, unsigned long align, unsigned long kind)
{
  // Valid only because the tests that use this handler pass a Recorder to the walker.
  Recorder *r = static_cast<Recorder *>(h);
  r->seen.push_back({offset, filesz, paddr, vaddr, memsz, align, kind});
  // Counted after the push: with stop_after 2 the second call is recorded and returns 42, a
  // non-zero value easy to recognize in the walker's result.
  return static_cast<int>(r->seen.size()) == r->stop_after ? 42 : 0;
}

// RAM for the tests: 32 MiB at a fixed address that the loader sees as
// physical under the identity translation.
class Elf_test : public testing::Test
{
protected:
  // Programs are linked to addresses in this range and the expected reports spell them out, such
  // as 21fff800, so the base cannot change alone. RAM ends before 0x22000000, and file images
  // start at 0x21800000, above the places where the tests load programs.
  static constexpr uintptr_t Ram_base = 0x20000000;
  static constexpr size_t Ram_size = 0x2000000;
  // Where module file images are put, as the boot image would hold them.
  static constexpr uintptr_t Image_at = Ram_base + 0x1800000;
  // One text object: only regions with the same name object merge.
  static constexpr char const *Module_name = ".Module";

  void SetUp() override
  {
    // Stops the test before its body touches memory that could not be mapped.
    ASSERT_TRUE(mem.ok()) << "test RAM cannot be mapped at " << std::hex << Ram_base;
    ram->add(Region(Ram_base, Ram_base + Ram_size - 1, ".ram", Region::Ram));
  }

  // Puts a file image into RAM and reserves it as module bytes.
  Boot_module place(std::vector<uint8_t> const &file, char const *cmdline,
                    uintptr_t at = Image_at)
  {
    // The region gets the exact file size, without rounding to pages; the tests on freeing file
    // images depend on that. Images placed together need different addresses.
    std::memcpy(mem.at(at), file.data(), file.size());
    regions->add(Region::start_size(at, file.size(), Module_name, Region::Root, 7));
    return {at, at + file.size(), cmdline};
  }

  // Probes with a one-byte region and gives null where nothing is reserved. The pointer leads into
  // the list, so look it up again after the list changes.
  [[nodiscard]] Region *region_at(uint64_t addr) const
  { return regions->contains(Region(addr, addr)); }

  Test_platform platform;
  Boot_lists lists;
  Test_ram mem{Ram_base, Ram_size};
};

}

TEST_F(Elf_test, WalkerRejectsWhatIsNoArmElf)
{
  struct Case { char const *what; std::vector<uint8_t> file; char const *error; };
  std::vector<uint8_t> truncated = Elf_builder().build();
  // Shorter than the 52 bytes of a 32-bit ELF header.
  truncated.resize(40);
  std::vector<uint8_t> bad_phdrs = Elf_builder().segment(Elf_builder::load(0, 0x10, 0x10)).build();
  // The header is complete, but just 16 of the 32 bytes of the one program header are left.
  bad_phdrs.resize(52 + 16);
  Case const cases[] = {
    { "blob", Elf_builder::blob(), "no ELF executable" },
    { "truncated header", truncated, "no ELF executable" },
    { "program headers beyond the file", bad_phdrs, "no ELF executable" },
    { "64-bit", Elf_builder().elf_class(2).build(), "wrong ELF architecture" },
    { "big-endian", Elf_builder().endianness(2).build(), "wrong ELF architecture" },
    { "x86", Elf_builder().machine(3).build(), "wrong ELF architecture" },
  };
  for (Case const &c : cases)
    {
      Recorder r(place(c.file, "x", Image_at));
      char const *error = nullptr;
      // A marker: a refused file must leave the entry variable as it was, and the handler must not
      // have been called.
      unsigned long entry = 0x1234;
      EXPECT_EQ(exec_load_elf(record, &r, &error, &entry), -1) << c.what;
      EXPECT_STREQ(error, c.error) << c.what;
      EXPECT_TRUE(r.seen.empty()) << c.what;
      EXPECT_EQ(entry, 0x1234u) << c.what;
      // The next round puts its file at the same address, so this reservation has to go first.
      ASSERT_TRUE(regions->sub(Region::start_size(Image_at, c.file.size())));
    }
}

TEST_F(Elf_test, WalkerHandsOnEveryUsedSegmentWithItsKind)
{
  using B = Elf_builder;
  // Seven segments go in and six are expected back: the walker skips the Pt_null one.
  B b;
  b.entry(0x8000)
    .segment({B::Pt_load, 0x8000, 0x2000, B::pattern(0x100, 1), B::Pf_r | B::Pf_x, 0x1000})
    .segment({B::Pt_null, 0x1, 0x1, {}, B::Pf_r, 0})
    .segment({B::Pt_load, 0xa000, 0x1000, {}, B::Pf_r | B::Pf_w, 0x1000})
    .segment({B::Pt_dynamic, 0xa100, 0x80, {}, B::Pf_r | B::Pf_w, 4})
    .segment({B::Pt_kip, 0xb000, 0x1000, {}, 0, 0x1000})
    .segment({B::Pt_koptions, 0xc000, 0xbc, {}, B::Pf_r | B::Pf_w | B::Pf_x, 4})
    .segment({0x6474e551, 0, 0, {}, B::Pf_r | B::Pf_w, 16});   // any other type
  std::vector<uint8_t> const file = b.build();

  Recorder r(place(file, "k"));
  char const *error = nullptr;
  unsigned long entry = 0;
  ASSERT_EQ(exec_load_elf(record, &r, &error, &entry), 0);
  EXPECT_EQ(entry, 0x8000u);

  // 52 + 7 * 32 = 276, rounded up to 320. The skipped segment's header still counts.
  unsigned long const data_off = 320;   // behind 52 + 7 * 32 header bytes, 64-aligned
  // The last number is the kind. Its low bits are read 1, write 2 and execute 4, so ELF's own
  // values for read (4) and execute (1) trade places. The last segment, of a type without its own
  // kind, carries the permission bits alone. Segments without file bytes show offset 0.
  std::vector<Seen> const expect = {
    { data_off, 0x100, 0x8000, 0x8000, 0x2000, 0x1000, 0x300 | 1 | 4 },
    { 0, 0, 0xa000, 0xa000, 0x1000, 0x1000, 0x300 | 1 | 2 },
    { 0, 0, 0xa100, 0xa100, 0x80, 4, 0x10000 | 1 | 2 },
    { 0, 0, 0xb000, 0xb000, 0x1000, 0x1000, 0x100000 },
    { 0, 0, 0xc000, 0xc000, 0xbc, 4, 0x110000 | 7 },
    { 0, 0, 0, 0, 0, 16, 1 | 2 },
  };
  EXPECT_EQ(r.seen, expect);

  // The first non-zero handler result ends the walk.
  Recorder s(r.mod);
  s.stop_after = 2;
  // The handler's 42 comes back unchanged, and a null entry pointer is accepted by a caller that
  // does not want the entry.
  EXPECT_EQ(exec_load_elf(record, &s, &error, nullptr), 42);
  EXPECT_EQ(s.seen.size(), 2u);
}

TEST_F(Elf_test, FindHdrFindsKipAndOptionsSegments)
{
  using B = Elf_builder;
  std::vector<uint8_t> const file =
    B().segment(B::load(0x8000, 0x1000, 0x10))
       .segment({B::Pt_kip, 0x9000, 0x1000, {}, B::Pf_r, 0x1000})
       .segment({B::Pt_koptions, 0xa000, 0xbc, {}, B::Pf_r, 4})
       .build();
  Boot_module const m = place(file, "tessel");
  char const *error = nullptr;

  // The second field is the kind to look for. The segment in the file is also readable, so the
  // match has to leave out the permission bits.
  Hdr_info kip{{m}, 0x100000, 0, 0};
  // The result 1 is the handler's, which ends the walk at the hit; 0 below means that the walk
  // reached the end without one.
  EXPECT_EQ(exec_load_elf(qk_exec_find_hdr, &kip, &error, nullptr), 1);
  EXPECT_EQ(kip.start, 0x9000u);
  EXPECT_EQ(kip.size, 0x1000u);

  Hdr_info opts{{m}, 0x110000, 0, 0};
  EXPECT_EQ(exec_load_elf(qk_exec_find_hdr, &opts, &error, nullptr), 1);
  EXPECT_EQ(opts.start, 0xa000u);
  EXPECT_EQ(opts.size, 0xbcu);

  std::vector<uint8_t> const plain = B().segment(B::load(0x8000, 0x1000, 0x10)).build();
  Hdr_info none{{place(plain, "old", Image_at + 0x10000)}, 0x100000, 0, 0};
  EXPECT_EQ(exec_load_elf(qk_exec_find_hdr, &none, &error, nullptr), 0);
}

TEST_F(Elf_test, ScanOfANonElfOrForeignModuleStopsTheBoot)
{
  unsigned long offset = 0;
  Boot_module const blob = place(Elf_builder::blob(), "tessel");
  Outcome o = run([&] { add_elf_regions(blob, Region::Kernel, &offset, 0x200000); });
  EXPECT_EQ(o.panic, "\nCould not gather load section infos (no ELF executable)");
  EXPECT_THAT(o.out, HasSubstr("  Scanning tessel\n"));

  Boot_module const wide = place(Elf_builder().elf_class(2).build(), "pager0",
                                 Image_at + 0x10000);
  // The scan ends in a panic for a wrong architecture too, with the walker's error text in
  // parentheses.
  o = run([&] { add_elf_regions(wide, Region::Pager0, &offset, 0); });
  EXPECT_EQ(o.panic, "\nCould not gather load section infos (wrong ELF architecture)");
}

TEST_F(Elf_test, StaticImageIsReservedWhereItIsLinked)
{
  using B = Elf_builder;
  uintptr_t const at = Ram_base + 0x100000;
  std::vector<uint8_t> const file =
    B().segment(B::load(at, 0x1800, 0x1000))
       .segment(B::load(at + 0x2000, 0x1000, 0))        // nothing in the file
       .segment(B::load(at + 0x4000, 0, 0))             // empty: not reserved
       .build();
  Boot_module const m = place(file, "kado rom/hello.cfg");

  // Starts at 1 so that the 0 checked below must have been written by the scan.
  unsigned long offset = 1;
  Outcome const o = run([&] { add_elf_regions(m, Region::Root, &offset, 0); });
  ASSERT_EQ(o.panic, "") << o.out;
  EXPECT_EQ(offset, 0u);

  Region const *r = region_at(at);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->begin(), at);
  // Reserved by memory size, 0x1800, not by the 0x1000 bytes in the file; the end is inclusive.
  EXPECT_EQ(r->end(), at + 0x17ff);
  EXPECT_EQ(r->type(), Region::Root);
  EXPECT_EQ(r->sub_type(), Region::Sub_root);
  EXPECT_STREQ(r->name(), "kado rom/hello.cfg");
  r = region_at(at + 0x2000);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->end(), at + 0x2fff);
  EXPECT_EQ(region_at(at + 0x4000), nullptr);

  // Other types get sub type 0; no command line gives a placeholder name.
  std::vector<uint8_t> const k = B().segment(B::load(at + 0x10000, 0x1000, 0x10)).build();
  Boot_module km = place(k, nullptr, Image_at + 0x10000);
  // The program is linked 0x10000 higher than the first one, whose regions are still in the list.
  run([&] { add_elf_regions(km, Region::Kernel, &offset, 0x200000); });
  r = region_at(at + 0x10000);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->sub_type(), 0);
  EXPECT_STREQ(r->name(), ".[Unknown]");
}

TEST_F(Elf_test, StaticImageOverTheBootLoaderStopsWithTheOverlapReport)
{
  // Covers 0x20000000 to 0x200fffff; the bad image below starts in its last page.
  regions->add(Region(Ram_base, Ram_base + 0xfffff, ".bootstrap", Region::Boot));
  // Temporary boot ranges and module images do not count as overlaps.
  regions->add(Region(Ram_base + 0x200000, Ram_base + 0x2fffff, ".tmp", Region::Boot,
                      Region::Sub_boot_temporary));

  using B = Elf_builder;
  // Lies fully inside the temporary range, so a panic here would mean that the range is counted as
  // an overlap.
  std::vector<uint8_t> const ok = B().segment(B::load(Ram_base + 0x200000, 0x1000, 0x10)).build();
  unsigned long offset = 0;
  Boot_module const m = place(ok, "pager0");
  EXPECT_EQ(run([&] { add_elf_regions(m, Region::Pager0, &offset, 0); }).panic, "");

  // Runs from 0x200ff000 to 0x20100fff: one page over the boot loader, one page free.
  std::vector<uint8_t> const bad =
    B().segment(B::load(Ram_base + 0xff000, 0x2000, 0x10)).build();
  Boot_module const k = place(bad, "tessel -serial_esc", Image_at + 0x10000);
  Outcome const o = run([&] { add_elf_regions(k, Region::Kernel, &offset, 0x200000); });
  EXPECT_EQ(o.panic, "region overlap");
  // The report is compared with its exact spacing. It prints the names shortened: "tessel" without
  // arguments and "bootstrap" without the dot.
  EXPECT_THAT(o.out, HasSubstr("  New region for list tessel -serial_esc:\t"
                               "    [ 200ff000,  20100fff] {     2000} Kern   tessel\n"
                               "  overlaps with:         \t"
                               "    [ 20000000,  200fffff] {   100000} Boot   bootstrap\n"
                               "Regions of list 'regions'\n"));
}

TEST_F(Elf_test, PositionIndependentImageIsMovedTo2MiBOnlyWhenItMust)
{
  using B = Elf_builder;
  // Takes the first 5 MiB, so the next free 2 MiB boundary is 0x20600000.
  regions->add(Region(Ram_base, Ram_base + 0x4fffff, ".bootstrap", Region::Boot));
  // The dynamic segment is what marks the image as movable; without it the overlap would stop the
  // boot as for a static image.
  auto pic = [](uint32_t at) {
    B::Segment text = B::load(at + 0x1000, 0x3000, 0x100);
    text.align = 0x1000;
    return B().entry(at + 0x1000)
              .segment(text)
              .segment({B::Pt_dynamic, at + 0x3000, 0x40, {}, B::Pf_r, 4})
              .build();
  };

  // Fits where it is linked: stays.
  unsigned long offset = 1;
  Boot_module const stays = place(pic(Ram_base + 0x800000), "pager0");
  ASSERT_EQ(run([&] { add_elf_regions(stays, Region::Pager0, &offset, 0); }).panic, "");
  EXPECT_EQ(offset, 0u);

  // Over the boot loader: moved up to the first free 2 MiB boundary.
  Boot_module const up = place(pic(Ram_base + 0x300000), "tessel", Image_at + 0x10000);
  ASSERT_EQ(run([&] { add_elf_regions(up, Region::Kernel, &offset, 0x200000); }).panic, "");
  // From its 2 MiB boundary 0x200000 to 0x600000, behind the boot loader.
  EXPECT_EQ(offset, 0x400000u);
  // 0x20301000 + 0x400000: the text keeps its distance from the 2 MiB boundary below it, 0x101000.
  Region const *r = region_at(Ram_base + 0x701000);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->begin(), Ram_base + 0x701000);
  EXPECT_EQ(r->type(), Region::Kernel);
  EXPECT_EQ(region_at(Ram_base + 0x301000)->name(), std::string(".bootstrap"));

  // The load pass must get the offset that the reservation pass returned, or it would look for its
  // regions at the wrong addresses.
  Outcome o = run([&] { (void)load_elf_module(up, "[KERNEL]", offset); });
  EXPECT_EQ(o.panic, "");
  EXPECT_THAT(o.out, HasSubstr("  Loading tessel (offset +0x400000)\n"));

  // Linked above RAM: moved down, the offset shown negative.
  Boot_module const down = place(pic(0x30000000), "kado", Image_at + 0x20000);
  ASSERT_EQ(run([&] { add_elf_regions(down, Region::Root, &offset, 0); }).panic, "");
  // The offset is unsigned, so a move down wraps around; printed signed it is -0xfb01000. With 0
  // as the alignment argument the text lands directly behind the boot loader at 0x20500000, which
  // is no 2 MiB boundary.
  EXPECT_EQ(offset, (Ram_base + 0x500000ul) - 0x30001000ul);
  o = run([&] { (void)load_elf_module(down, "[ROOTTASK]", offset); });
  EXPECT_EQ(o.panic, "");
  EXPECT_THAT(o.out, HasSubstr("  Loading kado (offset -0xfb01000)\n"));
}

TEST_F(Elf_test, LoadCopiesSegmentsClearsTheRestAndFreesTheFileImage)
{
  using B = Elf_builder;
  uintptr_t const at = Ram_base + 0x100000;
  B::Segment odd = B::load(at + 0x3000, 0x1000, 0x333, 9);
  odd.skew = 3;   // misaligned in the file: byte-wise copy
  std::vector<uint8_t> const file =
    B().entry(at + 0x40)
       .segment(B::load(at, 0x2000, 0x1234, 5))
       .segment(odd)
       .segment(B::load(at + 0x5000, 0x1000, 0))
       // More file bytes than memory: only the memory size is written.
       .segment(B::load(at + 0x7000, 0x100, 0x200, 7))
       .build();
  // Guards the setup: the file image has to end inside a page for the neighbour to share that
  // page.
  ASSERT_NE(file.size() % 0x1000, 0u);

  // Stale bytes where the program goes: must end up as the file or zero.
  std::memset(mem.at(at), 0xee, 0x8000);
  // The file image shares its last page with the next module's bytes.
  Boot_module const m = place(file, "tessel -serial_esc");
  regions->add(Region(Image_at + file.size(), Image_at + 0x3fff, Module_name, Region::Root, 7));
  // Both ranges have the same name object, type and sub type, so they become one region and the
  // loader has to cut the file image out of it.
  regions->optimize();

  unsigned long offset = 0;
  ASSERT_EQ(run([&] { add_elf_regions(m, Region::Kernel, &offset, 0x200000); }).panic, "");
  // The load pass names the regions again.
  region_at(at)->name(".stale");

  unsigned long entry = 0;
  Outcome const o = run([&] { entry = load_elf_module(m, "[KERNEL]", offset); });
  ASSERT_EQ(o.panic, "") << o.out;
  // With offset 0 the line has no offset note.
  EXPECT_EQ(o.out, "  Loading tessel\n");
  EXPECT_EQ(entry, at + 0x40);

  std::vector<uint8_t> const text = B::pattern(0x1234, 5);
  EXPECT_EQ(std::memcmp(mem.at(at), text.data(), text.size()), 0);
  // File bytes end at 0x1234, memory at 0x2000; the difference must be zeroed over the stale
  // bytes.
  EXPECT_EQ(std::vector<char>(mem.at(at) + 0x1234, mem.at(at) + 0x2000),
            std::vector<char>(0x2000 - 0x1234, 0));
  std::vector<uint8_t> const data = B::pattern(0x333, 9);
  EXPECT_EQ(std::memcmp(mem.at(at + 0x3000), data.data(), data.size()), 0);
  EXPECT_EQ(std::vector<char>(mem.at(at + 0x3333), mem.at(at + 0x4000)),
            std::vector<char>(0x4000 - 0x3333, 0));
  EXPECT_EQ(std::vector<char>(mem.at(at + 0x5000), mem.at(at + 0x6000)),
            std::vector<char>(0x1000, 0));
  // The gap between the first two segments belongs to neither, so it must not be cleared.
  EXPECT_EQ(static_cast<unsigned char>(*mem.at(at + 0x2000)), 0xee);
  // The shorter pattern with the same seed is taken to equal the first 0x100 bytes of the longer
  // one in the file.
  std::vector<uint8_t> const cut = B::pattern(0x100, 7);
  EXPECT_EQ(std::memcmp(mem.at(at + 0x7000), cut.data(), cut.size()), 0);
  EXPECT_EQ(std::vector<char>(mem.at(at + 0x7100), mem.at(at + 0x7200)),
            std::vector<char>(0x100, char(0xee)));

  EXPECT_STREQ(region_at(at)->name(), "tessel -serial_esc");
  // One call for each of the four load segments, including the one without file bytes. Call 1 is
  // the misaligned segment, with 0x333 file bytes and 0x1000 bytes of memory.
  ASSERT_EQ(platform.load_hook_calls.size(), 4u);
  EXPECT_EQ(platform.load_hook_calls[1].addr, at + 0x3000);
  EXPECT_EQ(platform.load_hook_calls[1].size, 0x333u);
  EXPECT_EQ(platform.load_hook_calls[1].to, 0x1000u);
  EXPECT_EQ(platform.load_hook_calls[1].name, "tessel -serial_esc");

  // The file image is given back; the next module's bytes stay reserved.
  EXPECT_EQ(region_at(Image_at), nullptr);
  // Freeing goes up to the page boundary, so what remains starts at the next full page and not
  // right behind the file.
  uint64_t const next_page = (Image_at + file.size() + 0xfff) & ~0xfffull;
  Region const *rest = region_at(Image_at + 0x3fff);
  ASSERT_NE(rest, nullptr);
  EXPECT_EQ(rest->begin(), next_page);
}

TEST_F(Elf_test, LoadFallsBackToTheExactFileImage)
{
  using B = Elf_builder;
  std::vector<uint8_t> const file = B().segment(B::load(Ram_base + 0x100000, 0x1000, 0x10)).build();
  Boot_module const m = place(file, nullptr);
  // Someone else's range right behind the file image, in the same page.
  regions->add(Region(Image_at + file.size(), Image_at + 0xfff, ".other", Region::Arch));
  // The foreign range has another name and type, so freeing the whole page cannot work and the
  // loader has to retry with the exact size.
  unsigned long offset = 0;
  ASSERT_EQ(run([&] { add_elf_regions(m, Region::Pager0, &offset, 0); }).panic, "");

  Outcome const o = run([&] { (void)load_elf_module(m, "[PAGER0]", offset); });
  ASSERT_EQ(o.panic, "") << o.out;
  // Without a command line the message takes the name given by the caller, while the region gets
  // the placeholder.
  EXPECT_EQ(o.out, "  Loading [PAGER0]\n");
  EXPECT_EQ(region_at(Image_at), nullptr);
  EXPECT_NE(region_at(Image_at + 0xfff), nullptr);
  EXPECT_STREQ(region_at(Ram_base + 0x100000)->name(), ".[Unknown]");
}

TEST_F(Elf_test, LoadFailuresStopOrReport)
{
  using B = Elf_builder;

  // A segment outside RAM.
  std::vector<uint8_t> const outside = B().segment(B::load(Ram_base + Ram_size - 0x800, 0x1000, 0x10)).build();
  Boot_module const a = place(outside, "pager0");
  // The image was not reserved before, yet the RAM check reports first. The segment passes the end
  // of RAM by 0x800 bytes; in the report its end is exclusive, that of the RAM line inclusive.
  Outcome o = run([&] { (void)load_elf_module(a, "[PAGER0]", 0); });
  EXPECT_EQ(o.panic, "Binary outside memory");
  EXPECT_THAT(o.out, HasSubstr("To be loaded binary region is out of memory region.\n"
                               " Binary region: 21fff800 - 22000800\n"
                               "  RAM: 0000000020000000 - 0000000021ffffff: 32768kB\n"));

  // A segment that the reservation pass did not reserve.
  std::vector<uint8_t> const unreserved = B().segment(B::load(Ram_base + 0x100000, 0x1000, 0x10)).build();
  Boot_module const b = place(unreserved, "pager0", Image_at + 0x10000);
  // add_elf_regions() is left out on purpose of the case: the load pass looks up the regions of
  // the first pass and does not create them.
  o = run([&] { (void)load_elf_module(b, "[PAGER0]", 0); });
  EXPECT_EQ(o.panic, "Oops: region for module not found\n");
  EXPECT_THAT(o.out, HasSubstr("could not find 20100000\nRegions of list 'regions'\n"));

  // A file image that is not reserved.
  std::vector<uint8_t> const loose = B().segment(B::load(Ram_base + 0x200000, 0x1000, 0x10)).build();
  Boot_module const c = place(loose, "kado", Image_at + 0x20000);
  unsigned long offset = 0;
  ASSERT_EQ(run([&] { add_elf_regions(c, Region::Root, &offset, 0); }).panic, "");
  // The segments are reserved as usual, but the file image's own region is taken away, so the
  // failure comes when the loader tries to free it.
  ASSERT_TRUE(regions->sub(Region::start_size(c.start, c.end - c.start)));
  o = run([&] { (void)load_elf_module(c, "[ROOTTASK]", 0); });
  EXPECT_EQ(o.panic, "could not free region for load ELF module");

  // A module that is no ELF file: reported, the boot goes on.
  Boot_module const d = place(B::blob(), "hello", Image_at + 0x30000);
  // Starts at 1 to show that the 0 below is the loader's result for a module it cannot load. The
  // file image stays reserved in that case.
  unsigned long entry = 1;
  o = run([&] { entry = load_elf_module(d, "[ROOTTASK]", 0); });
  EXPECT_EQ(o.panic, "");
  EXPECT_EQ(o.out, "  Loading hello\n  => can't load module (no ELF executable)\n");
  EXPECT_EQ(entry, 0u);
  EXPECT_NE(region_at(d.start), nullptr);
}
