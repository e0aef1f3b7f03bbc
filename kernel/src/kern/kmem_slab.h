#pragma once
// The kernel's slab caches: slabs are buddy blocks of the kernel memory
// allocator, and every cache is on one global list that the slab reaper
// walks when kernel memory runs out.

#include <new>

#include "buddy_alloc.h"
#include "init_prio.h"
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
  // never destroyed.
  template<unsigned Size, unsigned Align = 4>
  [[nodiscard]] static Kmem_slab *fixed_size();

  // The "fixed size" cache of objects of type T.
  template<typename T>
  [[nodiscard]] static Kmem_slab *fixed_size_for()
  {
    return fixed_size<sizeof(T), alignof(T) < 4 ? 4 : alignof(T)>();
  }

protected:
  [[nodiscard]] void *block_alloc(unsigned long size, unsigned long alignment) override;
  void block_free(void *block, unsigned long size) override;

private:
  template<unsigned Size, unsigned Align>
  struct Fixed_size;
};

// A cache that lives as long as the kernel, in static storage. Each such
// cache is defined with [[gnu::init_priority(Init_prio::Slab_caches)]], so
// that it is built while the boot CPU runs alone: statics have no guards in
// the kernel, and two CPUs building one cache on first use would both do it.
class Static_kmem_slab
{
public:
  Static_kmem_slab(unsigned elem_size, unsigned alignment, char const *name)
  { new (_store) Kmem_slab(elem_size, alignment, name); }

  [[nodiscard]] Kmem_slab *get() { return std::launder(reinterpret_cast<Kmem_slab *>(_store)); }

private:
  alignas(Kmem_slab) unsigned char _store[sizeof(Kmem_slab)];
};

template<unsigned Size, unsigned Align>
struct Kmem_slab::Fixed_size
{
  static Static_kmem_slab cache;
};

template<unsigned Size, unsigned Align>
[[gnu::init_priority(Init_prio::Slab_caches)]]
Static_kmem_slab Kmem_slab::Fixed_size<Size, Align>::cache(Size, Align, "fixed size");

template<unsigned Size, unsigned Align>
Kmem_slab *Kmem_slab::fixed_size()
{ return Fixed_size<Size, Align>::cache.get(); }
