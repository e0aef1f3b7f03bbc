/*
 * Hands out power-of-two blocks from one free list per order and takes them back, keeping the list
 * link and the order of a free block inside the block itself. alloc splits a larger block when no
 * fitting one is free, and free merges a block with its buddy as far as it can. init leaves every
 * list empty, so memory becomes available only through free. A block's bit in the map is set
 * exactly while the block is in a list.
 */
#include "buddy_alloc.h"

#include "kstdio.h"
#include "panic.h"

void Buddy_alloc::init(Address base)
{
  _base = base;
  for (auto &l : _lists)
    l = Hlist<Free_block>();
  _free_map.clear_all();
}

void *Buddy_alloc::alloc(unsigned long size)
{
  unsigned k = order(size);
  unsigned m = k;
  while (m < Num_orders && _lists[m].empty())
    ++m;
  if (m >= Num_orders)
    return nullptr;

  Free_block *b = _lists[m].pop_front();
  Address a = reinterpret_cast<Address>(b);
  // Each split keeps the lower half and frees the upper one. For 1 KiB taken from an 8 KiB block,
  // the pieces at offsets 1, 2 and 4 KiB go to orders 0, 1 and 2.
  for (unsigned j = k; j < m; ++j)
    {
      Address piece = a + (Min_size << j);
      Free_block *p = reinterpret_cast<Free_block *>(piece);
      p->order = j;
      _lists[j].push_front(p);
      _free_map.set(index(piece));
    }
  _free_map.clear(index(a));
  return b;
}

void Buddy_alloc::free(void *block, unsigned long size)
{
  assert((unsigned long)block >= _base);
  assert((unsigned long)block - _base < Pool_size);
  assert(!_free_map[((unsigned long)block - _base) / Min_size]);

  // size must give the same order as in alloc, since a block in use carries no record of it.
  unsigned k = order(size);
  assert(k < Num_orders);
  Address a = reinterpret_cast<Address>(block);
  while (k < Num_orders - 1)
    {
      unsigned long s = Min_size << k;
      // Rounds down relative to the pool base: at offset 0x1400 and order 0 the pair starts at
      // 0x1000, which is also the buddy.
      Address pair = _base + ((a - _base) & ~(2 * s - 1));
      Address buddy = pair == a ? a + s : pair;
      if (!_free_map[index(buddy)])
        break;
      Free_block *fb = reinterpret_cast<Free_block *>(buddy);
      // The set bit makes this field valid, but the block starting here may be a smaller piece of
      // a split buddy, which must not merge.
      if (fb->order != k)
        break;
      Hlist<Free_block>::remove(fb);
      _free_map.clear(index(buddy));
      a = pair;
      ++k;
    }

  Free_block *b = reinterpret_cast<Free_block *>(a);
  b->order = k;
  _lists[k].push_front(b);
  _free_map.set(index(a));
}

unsigned Buddy_alloc::free_blocks(unsigned order) const
{
  unsigned n = 0;
  for (Free_block *b = _lists[order].front(); b; b = b->next())
    ++n;
  return n;
}

unsigned long Buddy_alloc::avail() const
{
  unsigned long sum = 0;
  for (unsigned k = 0; k < Num_orders; ++k)
    sum += free_blocks(k) * (Min_size << k);
  return sum;
}

void Buddy_alloc::dump() const
{
  printf("Buddy_alloc [%ld,%ld]\n", (long)Min_size, (long)Num_orders);
  for (unsigned k = 0; k < Num_orders; ++k)
    {
      unsigned long bytes = 0;
      printf("  [%ld]", (long)(Min_size << k));
      unsigned n = 0;
      for (Free_block *b = _lists[k].front(); b; b = b->next(), ++n)
        {
          if (n == 0)
            printf(" %p(%lu)", static_cast<void *>(b), (unsigned long)b->order);
          else if (n <= 5)
            printf(" -> %p(%lu)", static_cast<void *>(b), (unsigned long)b->order);
          else if (n == 6)
            printf(" ...");
          bytes += Min_size << k;
        }
      printf(" == %luK (%lu)\n", bytes / 1024, bytes);
    }
  printf("sum of available memory: %luK (%lu)\n", avail() / 1024, avail());
}
