#pragma once
// The cache of map nodes: 4 KiB slabs from the memory pool, 169 objects of
// 24 bytes each, with the slab's record in the page's last 20 bytes.

#include <stddef.h>
#include <stdint.h>

#include "memory_pool.h"

class Node_slab
{
public:
  static constexpr size_t Object_size = 24;
  static constexpr unsigned Objects = 169;
  // Wholly free slabs kept for reuse; more go back to the pool.
  static constexpr unsigned Max_free_slabs = 2;

  explicit Node_slab(Memory_pool &pool) : _pool(pool) {}

  // An object, or null when the pool has no whole page for a new slab.
  [[nodiscard]] void *alloc();
  // Ignores null and objects of another cache.
  void free(void *obj);

  [[nodiscard]] unsigned in_use() const { return _in_use; }
  [[nodiscard]] unsigned slabs() const { return _slabs; }
  [[nodiscard]] unsigned free_slabs() const { return _free_slabs; }
  [[nodiscard]] unsigned capacity() const { return _slabs * Objects; }

private:
  struct Slab
  {
    Slab *next;
    Slab *prev;
    uint32_t free_count;
    void *free_head;
    Node_slab *cache;
  };
  static_assert(Objects * Object_size + sizeof(Slab) <= Memory_pool::Page_size
                || sizeof(void *) != 4);

  struct List
  {
    Slab *head = nullptr;
    void push(Slab *s);
    void unlink(Slab *s);
  };

  static Slab *slab_of(void *obj);
  Slab *new_slab();

  Memory_pool &_pool;
  List _partial;
  List _full;
  List _empty;
  unsigned _free_slabs = 0;
  unsigned _slabs = 0;
  unsigned _in_use = 0;
};
