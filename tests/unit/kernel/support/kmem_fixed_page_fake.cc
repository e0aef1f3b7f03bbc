// Host stand-ins for the board's page-table and cache maintenance of the
// fixed kernel pages: they only count.

#include "kmem_fixed_page_fake.h"

#include "kmem_fixed_page.h"

namespace Kmem_fixed_page_fake {

std::vector<Address> flushed;
unsigned cache_invalidations;

void clear()
{
  flushed.clear();
  cache_invalidations = 0;
}

} // namespace Kmem_fixed_page_fake

void Kmem::sync_table(void const *, size_t) {}

void Kmem::flush_page_translation(Address virt)
{
  Kmem_fixed_page_fake::flushed.push_back(virt);
}

void Kmem::inv_page_caches(void const *)
{
  ++Kmem_fixed_page_fake::cache_invalidations;
}
