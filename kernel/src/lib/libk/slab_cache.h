#pragma once
// Cache of equal-sized elements carved from power-of-two slabs. A slab is
// found from any of its elements by masking the address, its header sits in
// its last bytes, and it lives on the full, partial or empty list. At most
// two empty slabs stay cached; the rest go back at once.

#include "types.h"
#include "hlist.h"
#include "spin_lock.h"

class Slab_cache
{
public:
  static constexpr unsigned Header_size = 16;
  static constexpr unsigned Max_cached_empty = 2;

  Slab_cache(unsigned elem_size, unsigned alignment, char const *name,
             unsigned long min_slab_size, unsigned long max_slab_size);

  // An element (not cleared) or null when no slab can be had.
  [[nodiscard]] void *alloc();
  // elem must come from this cache.
  void free(void *elem);
  // Give back the cached empty slabs; the result is the bytes returned.
  unsigned long reap();
  void debug_info() const;

  [[nodiscard]] char const *name() const { return _name; }
  [[nodiscard]] unsigned long slab_size() const { return _slab_size; }
  [[nodiscard]] unsigned elem_size() const { return _elem_size; }
  [[nodiscard]] unsigned elems_per_slab() const { return _elems; }
  [[nodiscard]] unsigned empty_slabs() const { return _num_empty; }

protected:
  [[nodiscard]] virtual void *block_alloc(unsigned long size, unsigned long alignment) = 0;
  virtual void block_free(void *block, unsigned long size) = 0;

public:
  virtual ~Slab_cache() = default;

private:
  struct Slab : Hlist_item<Slab>
  {
    [[nodiscard]] void *take();
    void give(void *elem);

    void *_free;
    Unsigned16 _count;
    Unsigned16 _in_use;
  };
  static_assert(sizeof(Slab) <= Header_size);

  [[nodiscard]] Slab *slab_of(void *elem) const
  {
    Address a = reinterpret_cast<Address>(elem) & ~(_slab_size - 1);
    return reinterpret_cast<Slab *>(a + _slab_size - Header_size);
  }
  [[nodiscard]] void *block_of(Slab *s) const
  { return reinterpret_cast<char *>(s) + Header_size - _slab_size; }

  [[nodiscard]] void *alloc_locked();
  [[nodiscard]] void *take(Slab *s);
  [[nodiscard]] Slab *init_slab(void *block) const;

  Hlist<Slab> _full;
  Hlist<Slab> _partial;
  Hlist<Slab> _empty;
  unsigned long _slab_size;
  unsigned _elem_size;
  unsigned _elems;
  unsigned _num_empty = 0;
  Spin_lock<Unsigned8> _lock;
  char const *_name;
};
