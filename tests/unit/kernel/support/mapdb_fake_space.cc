/*
 * Models a two-level page table: _pt holds the mappings by first page, and _tables the 1 MiB
 * regions split into small pages. Lookup, insertion and deletion all go through find, which
 * accepts any page inside a mapping.
 */
#include "mapdb_fake_space.h"

Fake_space::~Fake_space()
{
  // Tables made by put() were never charged, so only the counted ones are given back.
  _quota.free(Smword(_charged_tables * 1024));
}

unsigned const *Fake_space::page_order_table()
{
  static unsigned table[65];
  // Orders 12 to 19 give 12, and 20 to 64 give 20.
  for (unsigned i = 12; i < 65; ++i)
    table[i] = i < 20 ? 12 : 20;
  return table;
}

std::map<Mword, Fake_space::Entry>::const_iterator Fake_space::find(Mword vpn) const
{
  // The candidate is the last mapping starting at or below vpn. For vpn 0x105 and a section at
  // 0x100, the distance 5 is below 1 << 8, so the section is found.
  auto it = _pt.upper_bound(vpn);
  if (it == _pt.begin())
    return _pt.end();
  --it;
  if (vpn - it->first < (Mword(1) << (it->second.order - 12)))
    return it;
  return _pt.end();
}

bool Fake_space::lookup_for_map(Mword vpn, Address *phys, unsigned *order, Attr *attr) const
{
  if (_pager0)
    {
      *phys = (vpn & ~Mword(0xff)) << 12;
      *order = 20;
      *attr = Urwx;
      return true;
    }
  auto it = find(vpn);
  // The order tells the caller how large the hole is: one small page where a table exists, else
  // the whole section.
  if (it == _pt.end())
    {
      *order = _tables.count(vpn >> 8) ? 12 : 20;
      return false;
    }
  *phys = it->second.phys;
  *order = it->second.order;
  *attr = it->second.attr;
  return true;
}

Fake_space::Insert_result Fake_space::insert_mapping(Address phys, Mword vpn, unsigned order,
                                                     Attr attr)
{
  // The first small page of a region pays for its table; vpn 0x234 belongs to region 2.
  if (order < 20 && !_tables.count(vpn >> 8))
    {
      if (_pt.count(vpn & ~Mword(0xff)))
        return Insert_result::Exists;
      if (!_quota.alloc(1024))
        return Insert_result::No_memory;
      _tables.insert(vpn >> 8);
      ++_charged_tables;
    }
  // Deletion leaves _tables alone, so a region once split refuses sections even when its pages are
  // gone.
  if (order >= 20 && _tables.count(vpn >> 8))
    return Insert_result::Exists;
  auto it = find(vpn);
  if (it == _pt.end())
    {
      _pt[vpn] = Entry{phys, order, attr};
      return Insert_result::Inserted;
    }
  if (it->first != vpn || it->second.order != order || it->second.phys != phys)
    return Insert_result::Exists;
  Entry &e = _pt[vpn];
  // Rights only grow here: read-only over an otherwise equal read-write mapping is Unchanged.
  attr.rights |= e.attr.rights;
  if (e.attr == attr)
    return Insert_result::Unchanged;
  e.attr = attr;
  return Insert_result::Upgraded;
}

Mword Fake_space::delete_mapping(Mword vpn, unsigned, unsigned rights)
{
  auto it = find(vpn);
  if (it == _pt.end())
    return 0;
  // Losing read removes the whole mapping, even if vpn is not its first page.
  if (rights & Page::R)
    _pt.erase(it);
  else
    _pt[it->first].attr.rights &= ~(rights & (Page::W | Page::X));
  return 0;
}

void Fake_space::put(Address phys, Mword vpn, unsigned order, Attr attr)
{
  if (order < 20)
    _tables.insert(vpn >> 8);
  _pt[vpn] = Entry{phys, order, attr};
}

Fake_space::Entry const *Fake_space::at(Mword vpn) const
{
  auto it = find(vpn);
  return it == _pt.end() ? nullptr : &it->second;
}
