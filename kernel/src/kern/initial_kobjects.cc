/*
 * Keeps the table of static kernel objects, which start-up code fills once per index and obj()
 * reads.
 */
#include "initial_kobjects.h"

#include "panic.h"

Kobject_iface *Initial_kobjects::_v[Max];

void Initial_kobjects::register_obj(Kobject_iface *o, unsigned c)
{
  assert(c < Max);
  assert_at(!_v[c], "!_v[c]", "./src/kern/globals.cpp");
  _v[c] = o;
}

Kobject_iface *Initial_kobjects::obj(unsigned c)
{
  return c < Max ? _v[c] : nullptr;
}
