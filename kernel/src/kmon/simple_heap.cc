/*
 * Hands out zeroed memory from a fixed pool in two ways. Small requests are rounded up to a size
 * class and come from that class's free list, which is refilled by carving up one page; larger
 * ones take adjacent pages, tracked as bits in _free. init has to run first, as malloc returns
 * nullptr without a pool. A page carved for a class stays with it until the next init.
 */
#include "simple_heap.h"

#include "kstring.h"

void Simple_heap::init(void *mem)
{
  _pool = static_cast<char *>(mem);
  _free = run_mask(Pages, 0);
  for (Block *&l : _lists)
    l = nullptr;
}

// The smallest class that holds total: 108 gives 3, for 128 bytes. Callers keep total within
// Max_class, so the index stays below 8.
unsigned Simple_heap::class_of(size_t total)
{
  unsigned c = 0;
  while ((size_t(16) << c) < total)
    ++c;
  return c;
}

int Simple_heap::find_run(unsigned pages) const
{
  if (!pages || pages > Pages)
    return -1;
  for (unsigned first = 0; first + pages <= Pages; ++first)
    if ((_free & run_mask(pages, first)) == run_mask(pages, first))
      return int(first);
  return -1;
}

void *Simple_heap::malloc(size_t n)
{
  // The upper limit also keeps n + Header from wrapping.
  if (!_pool || n == 0 || n > Pool_size - Header)
    return nullptr;
  size_t const total = n + Header;
  Block *b;
  if (total <= Max_class)
    {
      unsigned const c = class_of(total);
      size_t const size = size_t(16) << c;
      if (!_lists[c])
        {
          int const p = find_run(1);
          if (p < 0)
            return nullptr;
          _free &= ~run_mask(1, unsigned(p));
          char *const base = page(unsigned(p));
          Block *prev = nullptr;
          // Carving from the top of the page down leaves the list in rising address order,
          // starting at the page's base.
          for (size_t off = Page_size; off >= size; off -= size)
            {
              auto *const blk = reinterpret_cast<Block *>(base + off - size);
              blk->next = prev;
              prev = blk;
            }
          _lists[c] = prev;
        }
      b = _lists[c];
      _lists[c] = b->next;
      b->next = nullptr;
      b->size = size;
    }
  else
    {
      unsigned const pages = unsigned((total + Page_size - 1) / Page_size);
      int const p = find_run(pages);
      if (p < 0)
        return nullptr;
      _free &= ~run_mask(pages, unsigned(p));
      b = reinterpret_cast<Block *>(page(unsigned(p)));
      b->next = nullptr;
      b->size = pages * Page_size;
    }
  void *const user = reinterpret_cast<char *>(b) + Header;
  memset(user, 0, n);
  return user;
}

void *Simple_heap::calloc(size_t count, size_t size)
{
  // The product must not wrap into a small request.
  if (size && count > size_t(-1) / size)
    return nullptr;
  return malloc(count * size);
}

void Simple_heap::free(void *p)
{
  if (!p)
    return;
  auto *const b = reinterpret_cast<Block *>(static_cast<char *>(p) - Header);
  size_t const size = b->size;
  if (!size)
    return;
  if (size <= Max_class)
    {
      memset(b, 0, size);
      unsigned const c = class_of(size);
      b->next = _lists[c];
      _lists[c] = b;
      return;
    }
  _free |= run_mask(unsigned(size / Page_size), page_of(b));
}

// Keeps the block where it is if the rounded size is unchanged or a page run can shrink or grow in
// place; otherwise the contents move. When no memory is found the old block stays valid, since it
// is released only after the copy.
void *Simple_heap::realloc(void *p, size_t n)
{
  if (!p)
    return malloc(n);
  if (n == 0)
    {
      free(p);
      return nullptr;
    }
  if (n > Pool_size - Header)
    return nullptr;
  auto *const b = reinterpret_cast<Block *>(static_cast<char *>(p) - Header);
  size_t const total = n + Header;
  size_t const want = total <= Max_class ? size_t(16) << class_of(total)
                                         : (total + Page_size - 1) / Page_size * Page_size;
  if (want == b->size)
    return p;

  if (b->size <= Max_class)
    {
      void *const q = malloc(n);
      if (!q)
        return nullptr;
      size_t const keep = (b->size < want ? b->size : want) - Header;
      memcpy(q, p, keep);
      free(p);
      return q;
    }

  unsigned const first = page_of(b);
  unsigned const old_pages = unsigned(b->size / Page_size);
  // Pages already marked free belong to no live run, so the request is refused.
  if (_free & run_mask(old_pages, first))
    return nullptr;
  if (want < Page_size)
    {
      // Down to a size class: a block of its own.
      void *const q = malloc(n);
      if (!q)
        return nullptr;
      memcpy(q, p, n);
      free(p);
      return q;
    }
  unsigned const new_pages = unsigned(want / Page_size);
  if (new_pages < old_pages)
    {
      // Gives back the tail only: going from 5 pages to 3 frees the last two and the address
      // stays.
      _free |= run_mask(old_pages - new_pages, first + new_pages);
      b->size = want;
      return p;
    }
  // A run that would pass the end of the pool gets the mask 0, which rules out growing in place.
  Mword const extra = first + new_pages <= Pages
                        ? run_mask(new_pages - old_pages, first + old_pages) : 0;
  if (extra && (_free & extra) == extra)
    {
      _free &= ~extra;
      b->size = want;
      return p;
    }
  // The old pages are still marked as taken here, so the new run cannot overlap them and memcpy is
  // allowed.
  int const q = find_run(new_pages);
  if (q < 0)
    return nullptr;
  _free &= ~run_mask(new_pages, unsigned(q));
  memcpy(page(unsigned(q)), b, b->size);
  _free |= run_mask(old_pages, first);
  auto *const nb = reinterpret_cast<Block *>(page(unsigned(q)));
  nb->size = want;
  return reinterpret_cast<char *>(nb) + Header;
}
