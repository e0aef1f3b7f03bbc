/*
 * Serves aligned memory from a free list in address order whose headers lie in the free blocks
 * themselves. alloc() and alloc_max() choose a block and take() cuts the range out of it; free()
 * puts a range back in order and joins neighbours. Allocated memory carries no header, so the
 * caller has to pass the size back.
 */
#include "page_alloc.h"

#include <stdio.h>

namespace {

// A block header, a pointer and a size, takes 8 bytes on a 32-bit machine, so even the smallest
// remainder can hold one.
constexpr size_t Gran = 8;

[[nodiscard]] constexpr uintptr_t round_up(uintptr_t v, size_t a) { return (v + a - 1) & ~uintptr_t(a - 1); }
[[nodiscard]] constexpr uintptr_t round_down(uintptr_t v, size_t a) { return v & ~uintptr_t(a - 1); }
[[nodiscard]] constexpr size_t min_align(size_t a) { return a < Gran ? Gran : a; }

}

Page_alloc &Page_alloc::get()
{
  static Page_alloc instance;
  return instance;
}

uintptr_t Page_alloc::fit(Block const *b, size_t size, size_t align)
{
  uintptr_t start = reinterpret_cast<uintptr_t>(b);
  uintptr_t end = start + b->size;
  uintptr_t a = round_up(start, align);
  // The first test catches an alignment step that wrapped around; the second keeps end - a from
  // underflowing.
  if (a < start || a >= end || end - a < size)
    return 0;
  return a;
}

void Page_alloc::take(Block **link, uintptr_t start, size_t size)
{
  Block *b = *link;
  uintptr_t bstart = reinterpret_cast<uintptr_t>(b);
  uintptr_t end = bstart + b->size;
  Block *next = b->next;
  // Up to two pieces stay free: taking 0x1000 at 0x2000 from [0x1000, 0x4000) leaves [0x3000,
  // 0x4000) as a new block and shrinks the old one to [0x1000, 0x2000).
  if (start + size < end)
    {
      Block *rest = reinterpret_cast<Block *>(start + size);
      rest->next = next;
      rest->size = end - (start + size);
      next = rest;
    }
  if (start > bstart)
    {
      b->size = start - bstart;
      b->next = next;
    }
  else
    *link = next;
}

void *Page_alloc::alloc(size_t size, size_t align)
{
  if (!size)
    return nullptr;
  size = round_up(size, Gran);
  align = min_align(align);
  for (Block **link = &_first; *link; link = &(*link)->next)
    if (uintptr_t a = fit(*link, size, align))
      {
        take(link, a, size);
        return reinterpret_cast<void *>(a);
      }
  return nullptr;
}

void *Page_alloc::alloc_max(size_t min, size_t *size, size_t align, size_t granularity)
{
  granularity = min_align(granularity);
  align = min_align(align);
  size_t wanted = round_down(round_down(*size, granularity), Gran);
  min = round_up(min, Gran);
  if (!wanted || wanted < min)
    return nullptr;

  // The full amount is tried first; the search for the largest block runs only when no block can
  // hold it.
  if (void *p = alloc(wanted, align))
    return p;

  Block **best = nullptr;
  uintptr_t best_start = 0;
  size_t best_size = 0;
  for (Block **link = &_first; *link; link = &(*link)->next)
    {
      uintptr_t start = reinterpret_cast<uintptr_t>(*link);
      uintptr_t end = start + (*link)->size;
      uintptr_t a = round_up(start, align);
      if (a < start || a >= end)
        continue;
      size_t n = round_down(end - a, granularity);
      // The strict comparison keeps the lowest of equally large candidates.
      if (n > best_size)
        {
          best = link;
          best_start = a;
          best_size = n;
        }
    }
  if (!best || best_size < min)
    return nullptr;
  take(best, best_start, best_size);
  *size = best_size;
  return reinterpret_cast<void *>(best_start);
}

void Page_alloc::free(void *block, size_t size, bool align_start)
{
  uintptr_t start = reinterpret_cast<uintptr_t>(block);
  if (align_start)
    {
      uintptr_t s = round_up(start, Gran);
      // A start of 0x1003 with size 0x20 moves to 0x1008; of the 0x1b bytes left, 0x18 remain. A
      // piece too small for that becomes 0 and is dropped.
      size = start + size > s ? round_down(start + size - s, Gran) : 0;
      start = s;
    }
  else
    size = round_up(size, Gran);
  if (!size)
    return;

  Block *n = reinterpret_cast<Block *>(start);
  Block **link = &_first;
  while (*link && reinterpret_cast<uintptr_t>(*link) < start)
    link = &(*link)->next;
  n->size = size;
  n->next = *link;
  *link = n;

  // Touching neighbours become one block.
  for (Block *b = _first; b; )
    if (b->next && reinterpret_cast<uintptr_t>(b) + b->size == reinterpret_cast<uintptr_t>(b->next))
      {
        // b stays in place after a join, so a block that fills a gap merges with both its
        // neighbours.
        b->size += b->next->size;
        b->next = b->next->next;
      }
    else
      b = b->next;
}

size_t Page_alloc::avail() const
{
  size_t sum = 0;
  for (Block const *b = _first; b; b = b->next)
    sum += b->size;
  return sum;
}

void Page_alloc::dump() const
{
  static char const *const Units[] = { "Byte", "kB", "MB" };
  for (Block const *b = _first; b; b = b->next)
    {
      size_t n = b->size;
      unsigned u = 0;
      while (u < 2 && n >= 1024)
        {
          n /= 1024;
          ++u;
        }
      char const *start = reinterpret_cast<char const *>(b);
      printf("%12p - %12p (%u %s)\n", static_cast<void const *>(start),
             static_cast<void const *>(start + b->size), unsigned(n), Units[u]);
    }
}
