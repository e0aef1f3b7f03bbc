// The image tool's parts: the digest, the payload layout as the boot loader
// reads it, and the post-link image information.

#include "elf_image.h"
#include "image_info.h"
#include "md5.h"
#include "payload.h"

#include <qk/boot_image.h>

#include <elf.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <map>
#include <stdexcept>
#include <string>
#include <unistd.h>

using namespace Qk::Boot_image;

namespace {

std::string md5(std::string const &s)
{ return Md5::hex(reinterpret_cast<uint8_t const *>(s.data()), s.size()); }

TEST(Md5, KnownDigests)
{
  EXPECT_EQ(md5(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(md5("abc"), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(md5("message digest"), "f96b697d7cb7938d525a2f31aaf161d0");
  // Lengths around the padding boundary and across blocks.
  EXPECT_EQ(md5(std::string(55, 'a')), "ef1772b6dff9a122358552954ad0df65");
  // At 55 bytes the 0x80 marker and the 8-byte length just fill one block, 55 + 1 + 8 = 64. One
  // byte more and the length no longer fits, so finish() runs into a second block.
  EXPECT_EQ(md5(std::string(56, 'a')), "3b0c8ac703f828b04c6c197006d17218");
  // A full block leaves the buffer empty, so the padding forms a block of its own.
  EXPECT_EQ(md5(std::string(64, 'a')), "014842d480b571495a4a0363793f7367");
  // 80 characters: one full block and 16 bytes left over.
  EXPECT_EQ(md5("12345678901234567890123456789012345678901234567890123456789012345678901234567890"),
            "57edf4a22be3c955ac49da2e2107b67a");
}

// The pieces leave the buffer in different states: 3 bytes stay pending, 100 more complete one
// block and leave 39, and the last 897 begin by filling the 25 free bytes.
TEST(Md5, PiecewiseEqualsWhole)
{
  std::string s(1000, 'x');
  // The pattern repeats only after 256 bytes, so neighbouring 64-byte blocks differ and swapping
  // them would show in the digest.
  for (size_t i = 0; i < s.size(); ++i)
    s[i] = char(i * 7);
  Md5 m;
  m.update(reinterpret_cast<uint8_t const *>(s.data()), 3);
  m.update(reinterpret_cast<uint8_t const *>(s.data()) + 3, 100);
  m.update(reinterpret_cast<uint8_t const *>(s.data()) + 103, s.size() - 103);
  auto d = m.finish();
  // 32 digits and a terminator; each snprintf() overwrites the terminator of the one before.
  char hex[33];
  for (unsigned i = 0; i < 16; ++i)
    snprintf(hex + 2 * i, 3, "%02x", d[i]);
  EXPECT_EQ(std::string(hex), md5(s));
}

template<typename T>
T record_at(std::vector<uint8_t> const &p, size_t off)
{
  T r;
  // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
  // function that has a result.
  EXPECT_LE(off + sizeof(T), p.size());
  std::memcpy(&r, p.data() + off, sizeof(T));
  return r;
}

std::string string_at(std::vector<uint8_t> const &p, size_t off)
{
  EXPECT_LT(off, p.size());
  return reinterpret_cast<char const *>(p.data() + off);
}

// The modules cover the layout's edge cases: one larger than a page, one of a few bytes, an empty
// one followed by another, and command lines with and without arguments.
class Payload_layout : public ::testing::Test
{
protected:
  std::vector<Payload_module> modules{
    {Mod_info_flag_mod_kernel, "tessel -serial_esc", std::vector<uint8_t>(5000, 0xaa)},
    {Mod_info_flag_mod_pager0, "pager0", {1, 2, 3}},
    {Mod_info_flag_mod_unspec, "empty.dat", {}},
    {Mod_info_flag_mod_roottask, "kado rom/hello.cfg", {'k', 'a', 'd', 'o'}},
  };
  // Must stay below modules: members are initialised in declaration order, and this initialiser
  // reads modules. Epoch 0 makes the dates predictable.
  std::vector<uint8_t> p = build_payload("bootstrap -modaddr 0x01100000", modules,
                                         board_attributes(0));
};

// Resolves the records the way the boot loader does: header fields relative
// to the header, record fields relative to their record.
TEST_F(Payload_layout, RecordsResolveToStringsAndBytes)
{
  const size_t h = Mod_header_payload_offset;
  auto hdr = record_at<Mod_header>(p, h);
  EXPECT_EQ(std::memcmp(hdr.magic, Mod_header_magic, 32), 0);
  EXPECT_EQ(hdr.num_mods, modules.size());
  EXPECT_EQ(hdr.flags, 0u);
  EXPECT_EQ(string_at(p, h + hdr.mbi_cmdline), "bootstrap -modaddr 0x01100000");
  EXPECT_EQ((h + hdr.mods) % 8, 0u);

  static char const *const names[] = {"tessel", "pager0", "empty.dat", "kado"};
  for (size_t i = 0; i < modules.size(); ++i)
    {
      SCOPED_TRACE(i);
      const size_t at = h + hdr.mods + i * sizeof(Mod_info);
      auto r = record_at<Mod_info>(p, at);
      auto const &m = modules[i];
      EXPECT_EQ(std::memcmp(r.magic, Mod_info_magic, 32), 0);
      EXPECT_EQ(r.flags, m.kind);
      EXPECT_EQ(r.size, m.bytes.size());
      EXPECT_EQ(r.size_uncompressed, m.bytes.size());
      EXPECT_EQ(string_at(p, at + r.name), names[i]);
      EXPECT_EQ(string_at(p, at + r.cmdline), m.cmdline);
      std::string digest = Md5::hex(m.bytes.data(), m.bytes.size());
      EXPECT_EQ(string_at(p, at + r.md5sum_compr), digest);
      EXPECT_EQ(string_at(p, at + r.md5sum_uncompr), digest);
      EXPECT_EQ(r.attrs, 0u);
      // The alignment is that of the place in the payload, so the record's own offset has to be
      // added before testing it; r.start alone need not be a multiple of 4096.
      const size_t start = at + r.start;
      EXPECT_EQ(start % 4096, 0u);
      // Fatal, because std::equal below would otherwise read past the payload.
      ASSERT_LE(start + r.size, p.size());
      EXPECT_TRUE(std::equal(m.bytes.begin(), m.bytes.end(), p.begin() + start));
    }
}

// Walks the modules in record order with end as the first byte not yet taken. The 5000-byte module
// makes the next one start 8192 bytes after it, past the page it spills into.
TEST_F(Payload_layout, ModulesDoNotOverlapRecordsOrEachOther)
{
  const size_t h = Mod_header_payload_offset;
  auto hdr = record_at<Mod_header>(p, h);
  size_t end = h + hdr.mods + hdr.num_mods * sizeof(Mod_info);
  for (size_t i = 0; i < hdr.num_mods; ++i)
    {
      const size_t at = h + hdr.mods + i * sizeof(Mod_info);
      auto r = record_at<Mod_info>(p, at);
      // Equality is allowed, since an empty module ends where it starts and the next one takes the
      // same offset.
      EXPECT_GE(at + r.start, end) << i;
      end = at + r.start + r.size;
    }
}

// Parses the block as a reader would: a type byte, two length bytes, then key and value without
// terminators, until a zero type byte. at() throws if a missing end mark leads past the payload.
TEST_F(Payload_layout, AttributeBlock)
{
  ASSERT_EQ(std::memcmp(p.data(), "ATTR", 4), 0);
  std::map<std::string, std::string> attrs;
  size_t i = 4;
  while (p.at(i))
    {
      ASSERT_EQ(p[i], Attr_record);
      size_t kl = p.at(i + 1), vl = p.at(i + 2);
      std::string key(p.begin() + i + 3, p.begin() + i + 3 + kl);
      attrs[key] = std::string(p.begin() + i + 3 + kl, p.begin() + i + 3 + kl + vl);
      // For "qki:PT" and "rpi" this is 3 + 6 + 3, taking i from 4 to 16.
      i += 3 + kl + vl;
    }
  // i is the end mark's own position, so it too must lie before the header.
  EXPECT_LT(i, Mod_header_payload_offset);
  EXPECT_EQ(attrs["qki:PT"], "rpi");
  EXPECT_EQ(attrs["qki:loadaddr"], "0x1000000");
  EXPECT_EQ(attrs["qki:rambase"], "0x0");
  EXPECT_EQ(attrs["qki:uefi"], "n");
  EXPECT_EQ(attrs["qki:creation-date"], "1970-01-01 00:00:00");
  EXPECT_EQ(attrs["qki:modification-date"], "1970-01-01 00:00:00");
}

TEST(Payload, AttributesThatDoNotFitBelowTheHeaderAreRefused)
{
  // Each value is within the 255-byte limit for one text, so it is the total that is refused: 4 +
  // 2 * (3 + 5 + 200) + 1 = 421 bytes.
  Payload_attributes big{{"qki:a", std::string(200, 'x')}, {"qki:b", std::string(200, 'y')}};
  EXPECT_THROW((void)build_payload("bootstrap", {}, big), std::runtime_error);
}

// A minimal linked boot loader: one allocated section at 0x01000000 holding
// the header, the image information and the payload, and a symbol table.
class Linked_image : public ::testing::Test
{
protected:
  static constexpr uint32_t Base = 0x01000000;
  static constexpr uint32_t Info_at = 0x100;   // image_info lies at +1: it need not be aligned
  static constexpr uint32_t Payload_at = 0x1000;
  static constexpr uint32_t Payload_size = 0x2000;

  // The process id keeps test processes running at the same time from overwriting each other's
  // file.
  std::string path = testing::TempDir() + "qkimage_test_" + std::to_string(getpid()) + ".elf";
  // In the order fill_image_info() demands. Tests change entries before write_elf(), which puts
  // whatever is here into the symbol table.
  std::map<std::string, uint32_t> symbols{
    {"_start", Base}, {"image_info", Base + Info_at + 1}, {"_bootstrap_code_end", Base + 0x200},
    {"_module_data_start", Base + Payload_at}, {"_image_end", Base + Payload_at + Payload_size},
  };

  void TearDown() override { std::remove(path.c_str()); }

  // Writes the ELF header, the section's bytes at 0x1000, the symbols, their names and the section
  // headers, in that order. Passing false leaves zeros where the module header's magic belongs, so
  // the symbols are fine but the payload is not recognised.
  void write_elf(bool with_header_magic = true)
  {
    std::vector<uint8_t> data(Payload_at + Payload_size, 0);
    if (with_header_magic)
      std::memcpy(&data[Payload_at + Mod_header_payload_offset], Mod_header_magic, 32);

    // By ELF convention, offset 0 of the string table is the empty name and symbol 0 is a null
    // entry, so both start with one element.
    std::string strtab(1, '\0');
    std::vector<Elf32_Sym> syms(1, Elf32_Sym{});
    for (auto const &[name, value] : symbols)
      {
        Elf32_Sym s{};
        s.st_name = strtab.size();
        s.st_value = value;
        // Must not be 0, which is SHN_UNDEF and would make symbol() skip the entry; 1 is the
        // allocated section below.
        s.st_shndx = 1;
        s.st_info = ELF32_ST_INFO(STB_GLOBAL, STT_NOTYPE);
        syms.push_back(s);
        strtab += name + '\0';
      }

    const uint32_t data_off = 0x1000;
    const uint32_t sym_off = data_off + data.size();
    const uint32_t str_off = sym_off + syms.size() * sizeof(Elf32_Sym);
    // Rounded up to a multiple of 4. With the default symbols, str_off is 0x4060 and the names
    // take 69 bytes, so 0x40a5 becomes 0x40a8.
    const uint32_t sh_off = (str_off + strtab.size() + 3) & ~3u;

    Elf32_Ehdr eh{};
    std::memcpy(eh.e_ident, ELFMAG, SELFMAG);
    eh.e_ident[EI_CLASS] = ELFCLASS32;
    eh.e_ident[EI_DATA] = ELFDATA2LSB;
    eh.e_ident[EI_VERSION] = EV_CURRENT;
    eh.e_type = ET_EXEC;
    eh.e_machine = EM_ARM;
    eh.e_version = EV_CURRENT;
    eh.e_ehsize = sizeof(eh);
    eh.e_shoff = sh_off;
    eh.e_shentsize = sizeof(Elf32_Shdr);
    // Includes the null header at index 0, which stays all zero.
    eh.e_shnum = 4;

    Elf32_Shdr sh[4]{};
    sh[1].sh_type = SHT_PROGBITS;
    // file_offset() passes over sections without SHF_ALLOC, so without it no address could be read
    // or patched.
    sh[1].sh_flags = SHF_ALLOC | SHF_WRITE | SHF_EXECINSTR;
    sh[1].sh_addr = Base;
    sh[1].sh_offset = data_off;
    sh[1].sh_size = data.size();
    sh[2].sh_type = SHT_SYMTAB;
    sh[2].sh_offset = sym_off;
    sh[2].sh_size = syms.size() * sizeof(Elf32_Sym);
    sh[2].sh_entsize = sizeof(Elf32_Sym);
    // The index of the string table's header, which symbol() follows to find the names.
    sh[2].sh_link = 3;
    sh[3].sh_type = SHT_STRTAB;
    sh[3].sh_offset = str_off;
    sh[3].sh_size = strtab.size();

    std::vector<uint8_t> file(sh_off + sizeof(sh), 0);
    std::memcpy(&file[0], &eh, sizeof(eh));
    std::memcpy(&file[data_off], data.data(), data.size());
    std::memcpy(&file[sym_off], syms.data(), syms.size() * sizeof(Elf32_Sym));
    std::memcpy(&file[str_off], strtab.data(), strtab.size());
    std::memcpy(&file[sh_off], sh, sizeof(sh));
    // The temporary stream closes at the end of the statement, so the file is complete when a test
    // opens it.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<char const *>(file.data()), file.size());
  }
};

TEST_F(Linked_image, FillsImageInformationAndEndWord)
{
  write_elf();
  {
    Elf_image elf(path);
    fill_image_info(elf);
    elf.save();
  }
  // Loaded again from disk, so the checks below cover save() as well as the patches in memory.
  Elf_image elf(path);
  auto bytes = elf.read(Base + Info_at + 1, sizeof(Image_info));
  Image_info info;
  std::memcpy(&info, bytes.data(), sizeof(info));
  EXPECT_EQ(std::memcmp(info.magic, Image_info_magic, 32), 0);
  EXPECT_EQ(info.version, 2u);
  EXPECT_EQ(info.crc32, 0u);
  EXPECT_EQ(info.start_of_binary, Base);
  EXPECT_EQ(info.end_of_binary, Base + 0x200);
  EXPECT_EQ(info.module_data_start, Base + Payload_at);
  EXPECT_EQ(info.bin_addr_end_bin, Base + 0x2c);
  // Offsets from _start, as is attrs, so Base does not appear in either.
  EXPECT_EQ(info.module_header, Payload_at + Mod_header_payload_offset);
  EXPECT_EQ(info.attrs, Payload_at);

  auto end_word = elf.read(Base + 0x2c, 4);
  uint32_t end;
  std::memcpy(&end, end_word.data(), 4);
  EXPECT_EQ(end, Base + Payload_at + Payload_size);
}

// The cases fail at different stages: the symbol look-up, the order check, and the patch, where
// 0x42000000 lies in no section. The last part has valid symbols but no module header magic.
TEST_F(Linked_image, RefusesWhatItCannotFill)
{
  // The symbol to change, and its new value (none: drop it).
  struct Case { char const *what; char const *symbol; std::optional<uint32_t> value; };
  Case const cases[] = {
    {"missing symbol", "image_info", std::nullopt},
    {"symbols out of order", "_image_end", Base},
    {"image_info outside the file", "image_info", 0x42000000},
  };
  auto const saved = symbols;
  for (auto const &c : cases)
    {
      SCOPED_TRACE(c.what);
      // Each case starts from the full set, so it differs from a valid image in one symbol only.
      symbols = saved;
      if (c.value)
        symbols[c.symbol] = *c.value;
      else
        symbols.erase(c.symbol);
      write_elf();
      // Constructed outside EXPECT_THROW: the file itself must load, and only filling it may be
      // refused.
      Elf_image elf(path);
      EXPECT_THROW(fill_image_info(elf), std::runtime_error);
    }
  symbols = saved;
  write_elf(false);
  Elf_image elf(path);
  EXPECT_THROW(fill_image_info(elf), std::runtime_error);
}

TEST_F(Linked_image, RefusesFilesThatAreNotArmElf)
{
  // These 33 bytes are fewer than the 52 of an Elf32_Ehdr, so the constructor's size test already
  // refuses them.
  std::ofstream(path, std::ios::binary) << "not an ELF file at all, just text";
  // Braces are needed, as Elf_image(path) on its own would declare a variable named path.
  EXPECT_THROW(Elf_image{path}, std::runtime_error);
}

}
