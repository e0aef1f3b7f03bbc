#include "slab_poison.h"

#include <cstring>

#include "slab_cache.h"

// The test binary links with --wrap for Slab_cache::free: every free from
// another object file comes here first.
extern "C" void __real__ZN10Slab_cache4freeEPv(Slab_cache *c, void *elem);

extern "C" void __wrap__ZN10Slab_cache4freeEPv(Slab_cache *c, void *elem)
{
  if (Slab_poison::on())
    std::memset(elem, Slab_poison::Pattern, c->elem_size());
  __real__ZN10Slab_cache4freeEPv(c, elem);
}
