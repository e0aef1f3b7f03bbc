#pragma once
// The static kernel objects that the first tasks find behind capabilities
// 5 to 11: each registers itself at its index while the kernel is built.

#include "kobject_iface.h"
#include "types.h"

class Initial_kobjects
{
public:
  static constexpr unsigned Max = 7;
  // The capability slot of entry 0.
  static constexpr unsigned First_cap = 5;

  enum Index : unsigned
  {
    Log = 0,
    Icu = 1,
    Scheduler = 2,
    Debugger = 5,
  };

  // A second registration at one index is a kernel fault.
  static void register_obj(Kobject_iface *o, unsigned index);
  // Null where nothing registered.
  [[nodiscard]] static Kobject_iface *obj(unsigned index);

private:
  static Kobject_iface *_v[Max];
};
