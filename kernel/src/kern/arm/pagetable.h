#pragma once
// ARMv7-A short-descriptor page tables with TEX remapping (index 0
// strongly ordered, 1 normal non-cacheable, 2 normal write-back): a 16 KiB
// first-level directory of 1 MiB entries, 1 KiB second-level tables of
// 4 KiB entries. 64 KiB large pages are understood but never built.

#include "page.h"
#include "types.h"

namespace Pagetable {

inline constexpr unsigned Dir_entries = 4096;
inline constexpr unsigned Dir_size = Dir_entries * sizeof(Mword);
inline constexpr unsigned Table_entries = 256;
inline constexpr unsigned Table_size = Table_entries * sizeof(Mword);
// Directory entries 0-3071 (0-3 GiB) are the task's; the rest are the kernel's.
inline constexpr unsigned User_dir_entries = 3072;
inline constexpr Mword Table_addr_mask = 0xfffffc00;
inline constexpr Mword Table_type = 0x1;   // domain 0

enum class Kind { Invalid, Table, Section, Large, Small };

[[nodiscard]] constexpr Kind dir_kind(Mword e)
{
  switch (e & 3)
    {
    case 0: return Kind::Invalid;
    case 1: return Kind::Table;
    default: return Kind::Section;
    }
}

[[nodiscard]] constexpr Kind table_kind(Mword e)
{
  switch (e & 3)
    {
    case 0: return Kind::Invalid;
    case 1: return Kind::Large;
    default: return Kind::Small;
    }
}

[[nodiscard]] constexpr Mword table_entry(Address table_phys) { return table_phys | Table_type; }
[[nodiscard]] constexpr Address table_phys(Mword dir_entry) { return dir_entry & Table_addr_mask; }

// A leaf descriptor: a section, a large page or a small page.
class Pte
{
public:
  constexpr Pte(Kind kind, Mword raw) : _kind(kind), _raw(raw) {}

  [[nodiscard]] static constexpr Pte make(Kind kind, Address phys, Page::Attr a)
  {
    Bits const b = bits(kind);
    Mword raw = (phys & b.frame) | b.type | b.ap0 | b.s;
    if (!(a.rights & Page::X))
      raw |= b.xn;
    if (a.rights & Page::U)
      raw |= b.ap1;
    if (!(a.rights & Page::W))
      raw |= b.ap2;
    if (a.type == Page::Buffered)
      raw |= b.b;
    else if (a.type == Page::Cached)
      raw |= b.c;
    if (!a.global)
      raw |= b.ng;
    return Pte(kind, raw);
  }

  [[nodiscard]] constexpr Kind kind() const { return _kind; }
  [[nodiscard]] constexpr Mword raw() const { return _raw; }
  [[nodiscard]] constexpr unsigned order() const { return bits(_kind).order; }
  [[nodiscard]] constexpr Address frame() const { return _raw & bits(_kind).frame; }

  [[nodiscard]] constexpr Page::Attr attr() const
  {
    Bits const b = bits(_kind);
    Page::Attr a;
    a.rights = Page::R;
    if (!(_raw & b.ap2))
      a.rights |= Page::W;
    if (!(_raw & b.xn))
      a.rights |= Page::X;
    if (_raw & b.ap1)
      a.rights |= Page::U;
    a.type = (_raw & b.c) ? Page::Cached : (_raw & b.b) ? Page::Buffered : Page::Uncached;
    a.global = !(_raw & b.ng);
    return a;
  }

  // Without write access (W) and without execution (X), as rights asks.
  [[nodiscard]] constexpr Pte downgraded(unsigned rights) const
  {
    Bits const b = bits(_kind);
    Mword raw = _raw;
    if (rights & Page::W)
      raw |= b.ap2;
    if (rights & Page::X)
      raw |= b.xn;
    return Pte(_kind, raw);
  }

private:
  struct Bits
  {
    Mword type, b, c, xn, ap0, ap1, ap2, s, ng, frame;
    unsigned order;
  };

  [[nodiscard]] static constexpr Bits bits(Kind kind)
  {
    switch (kind)
      {
      case Kind::Section:
        return { 0x2, 0x4, 0x8, 0x10, 0x400, 0x800, 0x8000, 0x10000, 0x20000, 0xfff00000, 20 };
      case Kind::Large:
        return { 0x1, 0x4, 0x8, 0x8000, 0x10, 0x20, 0x200, 0x400, 0x800, 0xffff0000, 16 };
      default:
        return { 0x2, 0x4, 0x8, 0x1, 0x10, 0x20, 0x200, 0x400, 0x800, 0xfffff000, 12 };
      }
  }

  Kind _kind;
  Mword _raw;
};

} // namespace Pagetable
