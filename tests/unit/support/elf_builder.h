#pragma once
// Builds ELF files in memory for loader tests: by default a 32-bit
// little-endian ARM executable with the chosen program headers. Fields are
// written at their file offsets, independent of the loader's own records.

#include <cstdint>
#include <cstring>
#include <vector>

class Elf_builder
{
public:
  enum : uint32_t { Pt_null = 0, Pt_load = 1, Pt_dynamic = 2, Pt_kip = 0x10, Pt_koptions = 0x11 };
  enum : uint32_t { Pf_x = 1, Pf_w = 2, Pf_r = 4 };

  struct Segment
  {
    uint32_t type;
    uint32_t paddr;
    uint32_t memsz;
    std::vector<uint8_t> data;   // the file bytes: p_filesz = data.size()
    uint32_t flags = Pf_r;
    uint32_t align = 0x1000;
    // Bytes of padding before the data in the file, to misalign it.
    uint32_t skew = 0;
  };

  Elf_builder &entry(uint32_t e) { _entry = e; return *this; }
  Elf_builder &elf_class(uint8_t c) { _class = c; return *this; }
  Elf_builder &endianness(uint8_t d) { _data = d; return *this; }
  Elf_builder &machine(uint16_t m) { _machine = m; return *this; }
  Elf_builder &segment(Segment s) { _segments.push_back(std::move(s)); return *this; }

  // A loadable segment with `filesz` bytes of a pattern derived from `seed`.
  static Segment load(uint32_t paddr, uint32_t memsz, uint32_t filesz, uint8_t seed = 1)
  {
    Segment s{Pt_load, paddr, memsz, pattern(filesz, seed)};
    s.flags = Pf_r | Pf_x;
    return s;
  }

  static std::vector<uint8_t> pattern(uint32_t n, uint8_t seed)
  {
    std::vector<uint8_t> v(n);
    for (uint32_t i = 0; i < n; ++i)
      v[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 8));
    return v;
  }

  [[nodiscard]] std::vector<uint8_t> build() const
  {
    constexpr uint32_t Ehsize = 52, Phentsize = 32;
    uint32_t const phnum = static_cast<uint32_t>(_segments.size());
    std::vector<uint8_t> f(Ehsize + phnum * Phentsize);

    std::memcpy(&f[0], "\177ELF", 4);
    f[4] = _class;
    f[5] = _data;
    f[6] = 1;                 // version
    put16(f, 16, 2);          // executable
    put16(f, 18, _machine);
    put32(f, 20, 1);
    put32(f, 24, _entry);
    put32(f, 28, phnum ? Ehsize : 0);
    put16(f, 40, Ehsize);
    put16(f, 42, Phentsize);
    put16(f, 44, static_cast<uint16_t>(phnum));

    for (uint32_t i = 0; i < phnum; ++i)
      {
        Segment const &s = _segments[i];
        // Data on a 64-byte boundary, so that the word copy path applies.
        f.resize(((f.size() + 63) & ~size_t(63)) + s.skew);
        uint32_t const off = static_cast<uint32_t>(f.size());
        f.insert(f.end(), s.data.begin(), s.data.end());

        size_t const ph = Ehsize + i * Phentsize;
        put32(f, ph + 0, s.type);
        put32(f, ph + 4, s.data.empty() ? 0 : off);
        put32(f, ph + 8, s.paddr);
        put32(f, ph + 12, s.paddr);
        put32(f, ph + 16, static_cast<uint32_t>(s.data.size()));
        put32(f, ph + 20, s.memsz);
        put32(f, ph + 24, s.flags);
        put32(f, ph + 28, s.align);
      }
    return f;
  }

  // A file that does not begin with the ELF magic.
  static std::vector<uint8_t> blob(size_t n = 256) { return pattern(static_cast<uint32_t>(n), 0x55); }

private:
  static void put16(std::vector<uint8_t> &f, size_t at, uint16_t v)
  {
    f[at] = static_cast<uint8_t>(v);
    f[at + 1] = static_cast<uint8_t>(v >> 8);
  }
  static void put32(std::vector<uint8_t> &f, size_t at, uint32_t v)
  {
    for (int i = 0; i < 4; ++i)
      f[at + i] = static_cast<uint8_t>(v >> (8 * i));
  }

  uint32_t _entry = 0;
  uint8_t _class = 1;     // 32-bit
  uint8_t _data = 1;      // little-endian
  uint16_t _machine = 40; // ARM
  std::vector<Segment> _segments;
};
