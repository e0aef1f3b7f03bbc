#pragma once
// A range of the physical address space with its owner and rights: the
// entry of the root pager's region maps.

#include <stdint.h>

namespace Qk { class BasicOStream; }

struct Map_region
{
  uint32_t start;   // first page in bits 12-31, owner code in bits 0-11
  uint32_t end;     // last address, inclusive
  uint32_t rights;  // 4 read, 2 write, 1 execute

  static constexpr uint32_t Owner_mask = 0xfff;
  static constexpr uint32_t Page_size = 0x1000;
  static constexpr unsigned Rwx = 7;

  constexpr Map_region() : start(0), end(0), rights(0) {}
  constexpr Map_region(uint32_t start_page, uint32_t end, unsigned owner, unsigned rights)
  : start((start_page & ~Owner_mask) | (owner & Owner_mask)), end(end), rights(rights & Rwx)
  {}

  [[nodiscard]] constexpr uint32_t start_page() const { return start & ~Owner_mask; }
  [[nodiscard]] constexpr unsigned owner() const { return start & Owner_mask; }
  // A range whose end lies below its start page holds nothing.
  [[nodiscard]] constexpr bool empty() const { return end < start_page(); }
  // Entirely below o: the order of the maps.
  [[nodiscard]] constexpr bool before(Map_region const &o) const { return end < o.start_page(); }
  [[nodiscard]] constexpr bool contains(Map_region const &o) const
  { return start_page() <= o.start_page() && o.end <= end; }
  [[nodiscard]] constexpr bool same_kind(Map_region const &o) const
  { return owner() == o.owner() && rights == o.rights; }

  // Moves the start, keeping the owner.
  constexpr void set_start(uint32_t page) { start = (page & ~Owner_mask) | owner(); }

  // "[owner:RWX:start;end]"
  void print(Qk::BasicOStream &out) const;
};
