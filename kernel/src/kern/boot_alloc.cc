/*
 * Serves requests by best fit from a list kept inside the free memory itself, fetching a buddy
 * block when nothing fits and returning the unused tail to the list.
 */
#include "boot_alloc.h"

#include <string.h>

#include "kmem_alloc.h"

Boot_alloc Boot_alloc::kernel;

void *Boot_alloc::alloc(size_t size)
{
  // A zero-sized request still owns its bytes up to the next block header.
  if (size == 0)
    size = 1;
  if (size > Buddy_alloc::Max_size)
    return nullptr;

  Block **best = nullptr;
  for (Block **b = &_free; *b; b = &(*b)->next)
    if ((*b)->size >= size && (!best || (*b)->size < (*best)->size))
      best = b;

  if (!best)
    {
      size_t bs = Buddy_alloc::Min_size;
      while (bs < size)
        bs <<= 1;
      Block *fresh = static_cast<Block *>(Kmem_alloc::allocator()->alloc(bs));
      if (!fresh)
        return nullptr;
      fresh->next = _free;
      fresh->size = bs;
      _free = fresh;
      best = &_free;
    }

  Block *b = *best;
  Address a = reinterpret_cast<Address>(b);
  // Taking 20 bytes from a 64-byte block at 0x1000 leaves 40 bytes at 0x1018.
  Address rest = (a + size + 7) & ~Address(7);
  if (rest < a + b->size && a + b->size - rest > 8)
    {
      Block *r = reinterpret_cast<Block *>(rest);
      r->next = b->next;
      r->size = a + b->size - rest;
      *best = r;
    }
  else
    *best = b->next;

  // This wipes the block's header, so its link and size are used before.
  memset(b, 0, size);
  return b;
}
