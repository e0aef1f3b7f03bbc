#pragma once
// The kernel's slab caches: slabs are buddy blocks of the kernel memory
// allocator, and every cache is on one global list that the slab reaper
// walks when kernel memory runs out.

#include <new>

#include "buddy_alloc.h"
#include "slab_cache.h"
#include "slist.h"

class Kmem_slab : public Slab_cache, public Slist_item<Kmem_slab>
{
public:
  Kmem_slab(unsigned elem_size, unsigned alignment, char const *name,
            unsigned long min_slab_size = Buddy_alloc::Min_size,
            unsigned long max_slab_size = Buddy_alloc::Max_size);

  // All caches, the most recently created first.
  static Slist<Kmem_slab> caches;

  // The slab reaper: empty slabs of every cache; desperate repeats each
  // cache until it has nothing more to give.
  static unsigned long reap_all(bool desperate);

  // The "fixed size" cache shared by all objects of one size and alignment,
  // built on first use and never destroyed.
  template<unsigned Size, unsigned Align = 4>
  [[nodiscard]] static Kmem_slab *fixed_size()
  {
    alignas(Kmem_slab) static unsigned char store[sizeof(Kmem_slab)];
    static Kmem_slab *s = new (store) Kmem_slab(Size, Align, "fixed size");
    return s;
  }

  // The "fixed size" cache of objects of type T.
  template<typename T>
  [[nodiscard]] static Kmem_slab *fixed_size_for()
  {
    return fixed_size<sizeof(T), alignof(T) < 4 ? 4 : alignof(T)>();
  }

protected:
  [[nodiscard]] void *block_alloc(unsigned long size, unsigned long alignment) override;
  void block_free(void *block, unsigned long size) override;
};
