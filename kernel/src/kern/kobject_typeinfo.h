#pragma once
// The kernel's own type records: the only run-time type information it
// carries. Each kernel-object class has one constant record naming its
// bases and where they lie, so that a capability, which points at some
// interface part of an object, can be cast down safely.

#include "types.h"

class Kobject_interface;

class Kobject_typeinfo
{
public:
  struct Base
  {
    Kobject_typeinfo const *type;
    Mword offset;  // of the base sub-object inside the derived object
  };

  Base const *bases;
  Mword num_bases;
  Mword size;  // of the most-derived object of the class

  // The record of D with the bases B...; D's own record is not formed here.
  template<typename D, typename... B>
  [[nodiscard]] static constexpr Kobject_typeinfo of()
  {
    if constexpr (sizeof...(B) == 0)
      return {nullptr, 0, sizeof(D)};
    else
      return {Base_list<D, B...>::list, sizeof...(B), sizeof(D)};
  }

  // The address of the sub-object of type w in the object that o is part
  // of, or null when that object is no w.
  [[nodiscard]] static void *cast(Kobject_interface const *o, Kobject_typeinfo const *w);

private:
  // Offsets of base sub-objects are not constant expressions; they are
  // filled in by static initialisation before the first cast.
  template<typename D, typename B>
  [[nodiscard]] static Mword base_offset()
  {
    constexpr Address Probe = 0x10000;
    return reinterpret_cast<Address>(static_cast<B *>(reinterpret_cast<D *>(Probe))) - Probe;
  }

  template<typename D, typename... B>
  struct Base_list
  {
    static inline Base const list[] = {{&B::typeinfo, base_offset<D, B>()}...};
  };

  [[nodiscard]] static Address search(Kobject_typeinfo const *t, Kobject_typeinfo const *w,
                                      Address base, Mword d);
};

// What dyn_type answers: the record of the object's most-derived class and
// the start of the most-derived object.
struct Kobject_dyn_type
{
  Kobject_typeinfo const *type;
  void const *base;
};

// Down-cast of the object behind o to W; null when it is no W. W names its
// own record as W::typeinfo.
template<typename W>
[[nodiscard]] inline W *kobject_cast(Kobject_interface *o)
{
  return o ? static_cast<W *>(Kobject_typeinfo::cast(o, &W::typeinfo)) : nullptr;
}
