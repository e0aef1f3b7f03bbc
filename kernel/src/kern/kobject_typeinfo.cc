/*
 * Finds the sub-object of a wanted class inside a kernel object. cast asks the object for its
 * most-derived record and start address, and search then walks the constant base tables down from
 * there.
 */
#include "kobject_typeinfo.h"

#include "kobject_iface.h"

Kobject_typeinfo const Kobject_interface::bare_typeinfo
  = Kobject_typeinfo::of<Kobject_interface>();

namespace {
// The bare record has no class of its own to name it as B::typeinfo.
Kobject_typeinfo::Base const interface_bases[] = {{&Kobject_interface::bare_typeinfo, 0}};
}

Kobject_typeinfo const Kobject_interface::typeinfo
  = {interface_bases, 1, sizeof(Kobject_interface)};

Address Kobject_typeinfo::search(Kobject_typeinfo const *t, Kobject_typeinfo const *w,
                                 Address base, Mword d)
{
  for (Mword i = 0; i < t->num_bases; ++i)
    {
      Base const &b = t->bases[i];
      // Only the base sub-object that contains the interface part.
      if (d < b.offset || d >= b.offset + b.type->size)
        continue;
      if (b.type == w)
        return base + b.offset;
      // The address and the distance are both rebased to the base sub-object before descending:
      // with a base at offset 16, d = 24 becomes 8.
      if (Address r = search(b.type, w, base + b.offset, d - b.offset))
        return r;
    }
  return 0;
}

void *Kobject_typeinfo::cast(Kobject_interface const *o, Kobject_typeinfo const *w)
{
  Kobject_dyn_type const t = o->dyn_type();
  Address const base = reinterpret_cast<Address>(t.base);
  // search compares only bases, so the most-derived class itself has to be matched here.
  if (t.type == w)
    return const_cast<void *>(t.base);
  return reinterpret_cast<void *>(search(t.type, w, base, reinterpret_cast<Address>(o) - base));
}
