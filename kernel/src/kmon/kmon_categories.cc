// The command categories, built before any module looks one up.
#include "init_prio.h"
#include "kmon_cmd.h"

namespace {

// Lower constructor priorities run first. Each constructed object links itself into the category
// list by its order number, so the table need not be sorted.
[[gnu::constructor(Init_prio::Kmon_first)]] void init_categories()
{
  static constexpr struct { char const *name, *description; int order; } Builtin[] = {
    { "GENERAL", "general debugger commands", 0 },
    { "INFO", "information about kernel state", 1 },
    { "MONITORING", "monitoring kernel events", 2 },
    { "DEBUGGING", "real debugging stuff", 3 },
  };
  // Raw storage with placement new registers no destructors, so the categories stay linked for
  // good.
  alignas(Kmon_category) static unsigned char storage[sizeof(Builtin) / sizeof(Builtin[0])]
                                                     [sizeof(Kmon_category)];
  unsigned i = 0;
  for (auto const &c : Builtin)
    new (storage[i++]) Kmon_category(c.name, c.description, c.order);
}

[[gnu::constructor(Init_prio::Kmon_first + 1)]] void init_misc_category()
{
  alignas(Kmon_category) static unsigned char storage[sizeof(Kmon_category)];
  // The large order number puts this category behind the four built-in ones.
  new (storage) Kmon_category("MISC", "misc debugger commands", 2000);
}

}
