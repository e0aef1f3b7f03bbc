#pragma once
// An address space for the mapping-database and map tests: a page table of
// 4 KiB pages and 1 MiB sections kept in a std::map, with the result codes,
// the table charges and the hole orders of the real page table, and
// counters for the invalidations and references that the map code makes.

#include <map>
#include <set>

#include "page.h"
#include "ram_quota.h"
#include "types.h"

class Fake_quota : public Ram_quota
{
public:
  explicit Fake_quota(Mword limit) : Ram_quota(nullptr, limit) {}
  ~Fake_quota() override = default;
};

class Fake_space
{
public:
  using Attr = Page::Attr;

  enum class Insert_result : unsigned { Inserted, Exists, Upgraded, No_memory, Unchanged };

  struct Entry
  {
    Address phys;
    unsigned order;
    Attr attr;
  };

  // limit 0: unlimited quota. The root pager's space sees all memory
  // mapped one to one in sections.
  explicit Fake_space(Mword quota_limit = 0x10000, bool pager0 = false)
  : _quota(quota_limit), _pager0(pager0)
  {}
  ~Fake_space();

  [[nodiscard]] Ram_quota *ram_quota() { return &_quota; }
  [[nodiscard]] Fake_quota &quota() { return _quota; }
  [[nodiscard]] bool is_pager0_space() const { return _pager0; }
  [[nodiscard]] Mword map_max_address() const { return 0xc0000; }
  [[nodiscard]] static unsigned const *page_order_table();

  [[nodiscard]] bool lookup_for_map(Mword vpn, Address *phys, unsigned *order, Attr *attr) const;
  [[nodiscard]] Insert_result insert_mapping(Address phys, Mword vpn, unsigned order, Attr attr);
  Mword delete_mapping(Mword vpn, unsigned order, unsigned rights);

  // Test access.
  void put(Address phys, Mword vpn, unsigned order, Attr attr);
  [[nodiscard]] Entry const *at(Mword vpn) const;
  [[nodiscard]] unsigned entries() const { return _pt.size(); }

  unsigned tlb_flushes = 0;
  unsigned refs = 0;
  unsigned max_refs = 0;
  static inline unsigned full_flushes = 0;

  friend void map_space_get(Fake_space *s)
  {
    if (++s->refs > s->max_refs)
      s->max_refs = s->refs;
  }
  friend bool map_space_put(Fake_space *s)
  {
    --s->refs;
    return false;
  }
  friend void map_tlb_flush(Fake_space *s) { ++s->tlb_flushes; }
  friend void map_tlb_flush_all(Fake_space *) { ++full_flushes; }

private:
  [[nodiscard]] std::map<Mword, Entry>::const_iterator find(Mword vpn) const;

  Fake_quota _quota;
  bool _pager0;
  // Keyed by the first page of each mapping.
  std::map<Mword, Entry> _pt;
  // 1 MiB regions (vpn >> 8) with a second-level table.
  std::set<Mword> _tables;
  unsigned _charged_tables = 0;
};

inline constexpr Page::Attr Urw{Page::URW, Page::Cached, 0};
inline constexpr Page::Attr Urwx{Page::URWX, Page::Cached, 0};
inline constexpr Page::Attr Ur{Page::U | Page::R, Page::Cached, 0};
