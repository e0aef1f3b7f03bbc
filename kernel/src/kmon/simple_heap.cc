#include "simple_heap.h"

#include <new>

#include "kstring.h"

Simple_heap::Simple_heap(void *pool)
: _pool(static_cast<unsigned char *>(pool)),
  _free_pages((Unsigned32(1) << Pages) - 1),
  _lists()
{}

unsigned Simple_heap::class_index(size_t n)
{
  unsigned index = 0;
  for (size_t size = Min_class; size < n + Header_size; size <<= 1)
    ++index;
  return index;
}

size_t Simple_heap::run_pages(size_t n)
{
  // n + 8 does not overflow (the callers checked); rounding up might.
  size_t const bytes = n + Header_size;
  return bytes / Page_size + (bytes % Page_size != 0);
}

int Simple_heap::find_run(size_t pages) const
{
  // Refused before the mask is built: no shift may reach the word's width.
  if (pages == 0 || pages > Pages)
    return -1;
  // Bits 16-31 stand for pages that never exist: they stay clear.
  for (unsigned first = 0; first + pages <= 32; ++first)
    {
      Unsigned32 const mask = run_mask(pages, first);
      if ((_free_pages & mask) == mask)
        return int(first);
    }
  return -1;
}

Simple_heap::Block *Simple_heap::page_block(unsigned page) const
{
  return reinterpret_cast<Block *>(_pool + page * Page_size);
}

unsigned Simple_heap::page_of(Block const *b) const
{
  return unsigned((reinterpret_cast<unsigned char const *>(b) - _pool) / Page_size);
}

Simple_heap::Block *Simple_heap::alloc_class(unsigned index)
{
  size_t const size = size_t(Min_class) << index;
  if (!_lists[index])
    {
      int const page = find_run(1);
      if (page < 0)
        return nullptr;
      _free_pages &= ~run_mask(1, unsigned(page));
      // Chained in address order, the last link null.
      unsigned char *const base = _pool + unsigned(page) * Page_size;
      Block *next = nullptr;
      for (size_t off = Page_size; off >= size; off -= size)
        {
          Block *const b = reinterpret_cast<Block *>(base + off - size);
          b->next = next;
          next = b;
        }
      _lists[index] = next;
    }
  Block *const b = _lists[index];
  _lists[index] = b->next;
  b->next = nullptr;
  b->size = size;
  return b;
}

void *Simple_heap::malloc(size_t n)
{
  if (n == 0 || n > ~size_t(0) - Header_size)
    return nullptr;
  Block *b;
  if (n + Header_size <= Max_class)
    b = alloc_class(class_index(n));
  else
    {
      size_t const pages = run_pages(n);
      int const first = find_run(pages);
      if (first < 0)
        return nullptr;
      _free_pages &= ~run_mask(pages, unsigned(first));
      b = page_block(unsigned(first));
      b->next = nullptr;
      b->size = pages * Page_size;
    }
  if (!b)
    return nullptr;
  memset(b + 1, 0, n);
  return b + 1;
}

void *Simple_heap::calloc(size_t count, size_t size)
{
  if (size != 0 && count > ~size_t(0) / size)
    return nullptr;
  return malloc(count * size);
}

void Simple_heap::free(void *p)
{
  if (!p)
    return;
  Block *const b = static_cast<Block *>(p) - 1;
  size_t const size = b->size;
  if (size == 0)
    return;
  if (size <= Max_class)
    {
      unsigned const index = class_index(size - Header_size);
      memset(b, 0, size);
      b->next = _lists[index];
      _lists[index] = b;
      return;
    }
  _free_pages |= run_mask(size / Page_size, page_of(b));
}

void *Simple_heap::realloc(void *p, size_t n)
{
  if (!p)
    return malloc(n);
  if (n == 0)
    {
      free(p);
      return nullptr;
    }
  if (n > ~size_t(0) - Header_size)
    return nullptr;

  Block *const b = static_cast<Block *>(p) - 1;
  size_t const old_size = b->size;
  bool const to_class = n + Header_size <= Max_class;
  size_t const new_size = to_class ? size_t(Min_class) << class_index(n)
                                   : run_pages(n) * Page_size;
  if (new_size == old_size)
    return p;

  if (old_size <= Max_class)
    {
      void *const moved = malloc(n);
      if (!moved)
        return nullptr;
      memcpy(moved, p, (old_size < new_size ? old_size : new_size) - Header_size);
      free(p);
      return moved;
    }

  unsigned const first = page_of(b);
  size_t const old_pages = old_size / Page_size;
  if (_free_pages & run_mask(old_pages, first))
    return nullptr;
  size_t const pages = run_pages(n);
  if (pages > Pages)
    return nullptr;
  Block *result = b;
  if (pages > old_pages)
    {
      size_t const more = pages - old_pages;
      Unsigned32 const after = first + pages <= Pages ? run_mask(more, first + unsigned(old_pages)) : 0;
      if (after && (_free_pages & after) == after)
        _free_pages &= ~after;
      else
        {
          int const to = find_run(pages);
          if (to < 0)
            return nullptr;
          _free_pages &= ~run_mask(pages, unsigned(to));
          result = page_block(unsigned(to));
          memcpy(result, b, old_size);
          _free_pages |= run_mask(old_pages, first);
        }
    }
  else
    _free_pages |= run_mask(old_pages - pages, first + unsigned(pages));
  result->size = pages * Page_size;
  return result + 1;
}

namespace {
Simple_heap *heap;
}

void simple_heap_init(void *pool)
{
  alignas(Simple_heap) static unsigned char storage[sizeof(Simple_heap)];
  heap = new (storage) Simple_heap(pool);
}

void *simple_heap_malloc(size_t n) { return heap->malloc(n); }
void *simple_heap_calloc(size_t count, size_t size) { return heap->calloc(count, size); }
void *simple_heap_realloc(void *p, size_t n) { return heap->realloc(p, n); }
void simple_heap_free(void *p) { heap->free(p); }
