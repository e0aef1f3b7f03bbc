/*
 * Backs capability pages with a map, and notes locks taken and deletions begun before the object
 * base does the real work.
 */
#include "obj_space_fakes.h"

Address Fake_cap_page_table::cap_page_phys(Address virt) const
{
  auto it = pages.find(virt);
  return it == pages.end() ? Invalid_address : it->second;
}

Cap_page_table::Insert Fake_cap_page_table::map_cap_page(Address phys, Address virt)
{
  if (force)
    return *force;
  // emplace keeps an existing entry, so a second insertion at virt changes nothing.
  if (!pages.emplace(virt, phys).second)
    return Insert::Exists;
  return Insert::Inserted;
}

void Fake_lock::lock()
{
  _held = true;
  if (_log)
    _log->push_back(this);
}

void Fake_object::initiate_deletion(Reap_list &reap)
{
  ++deletions;
  Kobject::initiate_deletion(reap);
}

Kobject_iface *Fake_object::downgrade(Mword removed)
{
  // Without a reduced interface the object stays itself, whatever is removed.
  return (removed & 0x20) && reduced ? reduced : this;
}

std::vector<Cap_slot *> Fake_object::caps() const
{
  std::vector<Cap_slot *> v;
  for (Cap_slot *s = root.cap_list(); s; s = s->next())
    v.push_back(s);
  return v;
}
