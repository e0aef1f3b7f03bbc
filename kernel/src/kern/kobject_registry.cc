/*
 * Links kernel objects into one circular list around a sentinel head, numbers them in order of
 * entry, and finds them by address or id. init has to close the empty ring before the first enter,
 * which appends at the tail.
 */
#include "kobject_registry.h"

constinit Kobject_registry::List Kobject_registry::kobject_registry_list;

Kobject_registry::Extension::~Extension()
{
  if (listed())
    Hlist<Extension>::remove(this);
}

void Kobject_registry::init()
{
  List &l = kobject_registry_list;
  l.head.next = l.head.prev = &l.head;
  l.id_counter = 0;
}

void Kobject_registry::enter()
{
  List &l = kobject_registry_list;
  Spin_lock_guard<Unsigned8> g(l.lock);
  // The counter wraps only after 2^32 registrations: ids are not reused.
  _dbg_id = l.id_counter++;
  next = &l.head;
  prev = l.head.prev;
  prev->next = this;
  l.head.prev = this;
}

Kobject_registry::~Kobject_registry()
{
  {
    Spin_lock_guard<Unsigned8> g(kobject_registry_list.lock);
    prev->next = next;
    next->prev = prev;
    next = nullptr;
  }
  // An extension's destructor takes it off the list, so front() moves on until the list is empty.
  while (Extension *e = _extensions.front())
    delete e;
}

Kobject_registry *Kobject_registry::entry(Kobject_registry_link *l)
{
  // The head is a bare link, not an object, so reaching it ends a walk with null.
  return l == &kobject_registry_list.head ? nullptr : static_cast<Kobject_registry *>(l);
}

Kobject_registry *Kobject_registry::first()
{
  return entry(kobject_registry_list.head.next);
}

Kobject_registry *Kobject_registry::next_entry() const
{
  return entry(next);
}

Kobject_registry *Kobject_registry::find_by_address(Address a)
{
  for (Kobject_registry *e = first(); e; e = e->next_entry())
    {
      Kobject_dyn_type const t = e->dyn_type();
      Address const start = reinterpret_cast<Address>(t.base);
      // The first test keeps a - start from wrapping; start 0x1000 and size 0x40 match up to
      // 0x103f.
      if (a >= start && a - start < t.type->size)
        return e;
    }
  return nullptr;
}

Mword Kobject_registry::address_to_id(Address a)
{
  Kobject_registry const *e = find_by_address(a);
  return e ? e->dbg_id() : ~Mword(0);
}

Kobject_registry *Kobject_registry::find_by_id(Unsigned32 id)
{
  for (Kobject_registry *e = first(); e; e = e->next_entry())
    if (e->dbg_id() == id)
      return e;
  return nullptr;
}
