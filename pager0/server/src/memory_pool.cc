/*
 * Hands out whole aligned pages and takes them back, keeping its records inside the free memory
 * itself. Both add and free list a block, but only add counts it, so the total stays put while the
 * available bytes fall and rise. Since the list is in address order, merging needs to look at just
 * the two neighbours.
 */
#include "memory_pool.h"

void Memory_pool::add(void *block, size_t size)
{
  free(block, size);
  _total += size;
}

void Memory_pool::free(void *block, size_t size)
{
  if (size < sizeof(Block))
    return;
  uintptr_t const addr = reinterpret_cast<uintptr_t>(block);
  Block *prev = nullptr;
  Block *next = _head;
  while (next && reinterpret_cast<uintptr_t>(next) < addr)
    {
      prev = next;
      next = next->next;
    }

  Block *b = static_cast<Block *>(block);
  b->size = size;
  b->next = next;
  // The following block is absorbed first, so that the preceding one then takes over both. Freeing
  // 0x2000 between free pages 0x1000 and 0x3000 leaves one block of 0x3000 bytes at 0x1000.
  if (next && addr + size == reinterpret_cast<uintptr_t>(next))
    {
      b->size += next->size;
      b->next = next->next;
    }
  if (prev && reinterpret_cast<uintptr_t>(prev) + prev->size == addr)
    {
      prev->size += b->size;
      prev->next = b->next;
    }
  else if (prev)
    prev->next = b;
  else
    _head = b;
}

void *Memory_pool::take_page()
{
  for (Block **link = &_head; *link; link = &(*link)->next)
    {
      Block *b = *link;
      uintptr_t const start = reinterpret_cast<uintptr_t>(b);
      uintptr_t const end = start + b->size;
      uintptr_t const page = (start + Page_size - 1) & ~(Page_size - 1);
      if (page < start || page + Page_size > end || page + Page_size < page)
        continue;

      Block *const after_next = b->next;
      // A three-page block at 0x1000 gives before 0 and after 0x2000; the new block at 0x2000
      // takes its place in the list.
      size_t const before = page - start;
      size_t const after = end - (page + Page_size);
      // Remainders too small for a block header cannot stay listed; blocks
      // are whole pages here, so that never happens.
      if (before >= sizeof(Block))
        {
          b->size = before;
          link = &b->next;
        }
      *link = after_next;
      if (after >= sizeof(Block))
        {
          Block *a = reinterpret_cast<Block *>(page + Page_size);
          a->size = after;
          a->next = after_next;
          *link = a;
        }
      return reinterpret_cast<void *>(page);
    }
  return nullptr;
}

size_t Memory_pool::available() const
{
  size_t sum = 0;
  for (Block const *b = _head; b; b = b->next)
    sum += b->size;
  return sum;
}

void memory_pool_seed(Memory_pool &pool)
{
  // Without the alignment, take_page would find no whole page in it.
  alignas(Memory_pool::Page_size) static char seed[Memory_pool::Page_size];
  pool.add(seed, sizeof(seed));
}
