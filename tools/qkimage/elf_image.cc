/*
 * Loads a whole ELF file into _bytes, checks its header once, and decodes structures out of that
 * buffer on demand. symbol() turns a name into a link address, and file_offset() turns such an
 * address into a position in the buffer, which read() and patch() then use. Patches change only
 * memory until save() writes the buffer back over the same path.
 */
#include "elf_image.h"

#include <elf.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

Elf_image::Elf_image(const std::string &path) : _path(path)
{
  std::ifstream f(path, std::ios::binary);
  if (!f)
    throw std::runtime_error("cannot open '" + path + "'");
  _bytes.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());

  // The size comes first so that a file shorter than an ELF header is reported as no ELF file, not
  // as truncated.
  if (_bytes.size() < sizeof(Elf32_Ehdr) || std::memcmp(_bytes.data(), ELFMAG, SELFMAG) != 0)
    throw std::runtime_error("'" + path + "' is not an ELF file");
  auto eh = at<Elf32_Ehdr>(0);
  if (eh.e_ident[EI_CLASS] != ELFCLASS32 || eh.e_ident[EI_DATA] != ELFDATA2LSB
      || eh.e_machine != EM_ARM)
    throw std::runtime_error("'" + path + "' is not a 32-bit little-endian ARM ELF file");
  // symbol() and file_offset() step by sizeof(Elf32_Shdr), so another entry size would misplace
  // each header after the first.
  if (eh.e_shentsize != sizeof(Elf32_Shdr) || eh.e_shnum == 0)
    throw std::runtime_error("'" + path + "' has no section headers");
}

template<typename T>
T Elf_image::at(uint32_t offset) const
{
  // Testing offset first keeps the subtraction from wrapping.
  if (offset > _bytes.size() || _bytes.size() - offset < sizeof(T))
    throw std::runtime_error("'" + _path + "' is truncated");
  T v;
  // Copied because offset need not be aligned for T.
  std::memcpy(&v, _bytes.data() + offset, sizeof(T));
  return v;
}

std::optional<uint32_t> Elf_image::symbol(const std::string &name) const
{
  auto eh = at<Elf32_Ehdr>(0);
  for (unsigned i = 0; i < eh.e_shnum; ++i)
    {
      auto sh = at<Elf32_Shdr>(eh.e_shoff + i * sizeof(Elf32_Shdr));
      if (sh.sh_type != SHT_SYMTAB || sh.sh_entsize != sizeof(Elf32_Sym))
        continue;
      auto strtab = at<Elf32_Shdr>(eh.e_shoff + sh.sh_link * sizeof(Elf32_Shdr));
      for (uint32_t s = 0; s < sh.sh_size / sizeof(Elf32_Sym); ++s)
        {
          auto sym = at<Elf32_Sym>(sh.sh_offset + s * sizeof(Elf32_Sym));
          if (sym.st_name >= strtab.sh_size || sym.st_shndx == SHN_UNDEF)
            continue;
          const char *n = reinterpret_cast<const char *>(_bytes.data() + strtab.sh_offset + sym.st_name);
          size_t room = strtab.sh_size - sym.st_name;
          // A name with no terminator before the table's end does not match.
          if (strnlen(n, room) < room && name == n)
            return sym.st_value;
        }
    }
  return std::nullopt;
}

uint32_t Elf_image::required_symbol(const std::string &name) const
{
  auto v = symbol(name);
  if (!v)
    throw std::runtime_error("'" + _path + "' has no symbol '" + name + "'");
  return *v;
}

uint32_t Elf_image::file_offset(uint32_t addr, uint32_t size) const
{
  auto eh = at<Elf32_Ehdr>(0);
  for (unsigned i = 0; i < eh.e_shnum; ++i)
    {
      auto sh = at<Elf32_Shdr>(eh.e_shoff + i * sizeof(Elf32_Shdr));
      // Sections without SHF_ALLOC occupy no memory at run time, and NOBITS ones such as .bss have
      // no bytes in the file.
      if (!(sh.sh_flags & SHF_ALLOC) || sh.sh_type == SHT_NOBITS)
        continue;
      // Works with the distance into the section, since addr + size could wrap. In a section of
      // 0x3000 bytes at 0x01000000, 4 bytes at 0x01002ffe have a distance of 0x2ffe and only 2
      // bytes of room, so the section is passed over.
      if (addr < sh.sh_addr || addr - sh.sh_addr > sh.sh_size || sh.sh_size - (addr - sh.sh_addr) < size)
        continue;
      uint32_t off = sh.sh_offset + (addr - sh.sh_addr);
      if (off > _bytes.size() || _bytes.size() - off < size)
        throw std::runtime_error("'" + _path + "' is truncated");
      return off;
    }
  char buf[64];
  snprintf(buf, sizeof(buf), "0x%08x+%u", addr, size);
  throw std::runtime_error("'" + _path + "': no section holds the bytes at " + buf);
}

void Elf_image::patch(uint32_t addr, const void *data, uint32_t size)
{
  std::memcpy(_bytes.data() + file_offset(addr, size), data, size);
}

std::vector<uint8_t> Elf_image::read(uint32_t addr, uint32_t size) const
{
  auto p = _bytes.begin() + file_offset(addr, size);
  return {p, p + size};
}

void Elf_image::save() const
{
  std::ofstream f(_path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char *>(_bytes.data()), _bytes.size());
  if (!f)
    throw std::runtime_error("cannot write '" + _path + "'");
}
