#pragma once
// Buddy allocator over the kernel memory pool: blocks of 1 KiB << k for
// orders k = 0..7, each aligned to its own size relative to the pool base.

#include "types.h"
#include "hlist.h"

class Buddy_alloc
{
public:
  static constexpr unsigned Min_shift = 10;
  static constexpr unsigned Num_orders = 8;
  static constexpr unsigned long Min_size = 1UL << Min_shift;
  static constexpr unsigned long Max_size = Min_size << (Num_orders - 1);
  static constexpr unsigned long Pool_size = 0x1000000;

  // Forget all blocks; the pool starts at base.
  void init(Address base);

  // Order of the smallest block that holds size bytes; Num_orders when none does.
  [[nodiscard]] static constexpr unsigned order(unsigned long size)
  {
    unsigned k = 0;
    while (k < Num_orders && (Min_size << k) < size)
      ++k;
    return k;
  }

  [[nodiscard]] void *alloc(unsigned long size);
  void free(void *block, unsigned long size);

  [[nodiscard]] Address base() const { return _base; }
  [[nodiscard]] bool is_free(void const *block) const
  { return _free_map[index(reinterpret_cast<Address>(block))]; }
  [[nodiscard]] unsigned free_blocks(unsigned order) const;
  [[nodiscard]] unsigned long avail() const;
  void dump() const;

private:
  struct Free_block : Hlist_item<Free_block>
  {
    Mword order;
  };

  // One bit per KiB of the pool: set on the first KiB of each free block.
  class Bitmap
  {
  public:
    static constexpr unsigned Bits = Pool_size / Min_size;

    void clear_all()
    {
      for (Mword &w : _w)
        w = 0;
    }
    [[nodiscard]] bool operator[](unsigned long i) const { return _w[i / 32] & (1U << (i % 32)); }
    void set(unsigned long i) { _w[i / 32] |= 1U << (i % 32); }
    void clear(unsigned long i) { _w[i / 32] &= ~(1U << (i % 32)); }

  private:
    Mword _w[Bits / 32];
  };

  [[nodiscard]] unsigned long index(Address a) const { return (a - _base) / Min_size; }

  Address _base = 0;
  Hlist<Free_block> _lists[Num_orders];
  Bitmap _free_map;
};
