/*
 * Backs slab caches with buddy blocks and links each cache into one list at construction. A static
 * object registers reap_all as a reaper, so that Kmem_alloc::alloc can get empty slabs back when
 * memory is short.
 */
#include "kmem_slab.h"

#include "kmem_alloc.h"
#include "panic.h"

Slist<Kmem_slab> Kmem_slab::caches;

Kmem_slab::Kmem_slab(unsigned elem_size, unsigned alignment, char const *name,
                     unsigned long min_slab_size, unsigned long max_slab_size)
: Slab_cache(elem_size, alignment, name, min_slab_size, max_slab_size)
{
  caches.push_front(this);
}

// The alignment argument is ignored: a buddy block is already aligned to its size.
void *Kmem_slab::block_alloc(unsigned long size, unsigned long)
{
  assert(size >= Buddy_alloc::Min_size);
  assert(size <= Buddy_alloc::Max_size);
  assert(!(size & (size - 1)));
  return Kmem_alloc::allocator()->alloc(size);
}

void Kmem_slab::block_free(void *block, unsigned long size)
{
  Kmem_alloc::allocator()->free(size, block);
}

unsigned long Kmem_slab::reap_all(bool desperate)
{
  unsigned long sum = 0;
  for (Kmem_slab *c = caches.front(); c; c = c->next())
    {
      // Holds what the latest reap gave; a desperate pass stops at 0.
      unsigned long got;
      do
        sum += got = c->reap();
      while (desperate && got);
    }
  return sum;
}

namespace {

Kmem_alloc::Reaper slab_reaper(Kmem_slab::reap_all);

struct Register_slab_reaper
{
  Register_slab_reaper() { Kmem_alloc::reapers.push_front(&slab_reaper); }
} register_slab_reaper;

} // namespace
