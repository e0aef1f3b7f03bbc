/*
 * Hands out small objects from pages that each hold one size class, with a free list threaded
 * through the unused objects. A container searches its own pages and takes a new one only when
 * none fits; a free finds the page by masking the block's address and gives the page back once it
 * is empty. Q_alloc adds quota charging around the page calls.
 */
#include "malloc.h"

#include <assert.h>
#include <new>

#include "debug.h"
#include "exceptions.h"

namespace Kado {

Malloc_page::Malloc_page(Malloc_container *owner, unsigned size_class)
: owner(owner), _size_class(size_class),
  _capacity((Page_alloc::Page_size - Header) >> size_class), _first_free(0)
{
  // The first byte of a free object holds the index of the next. For 16-byte objects the capacity
  // is 4084 >> 4 = 255, so the highest index is 254 and 255 stays available to mark the end.
  for (unsigned j = 0; j < _capacity; ++j)
    *reinterpret_cast<uint8_t *>(obj(j)) = j + 1 < _capacity ? j + 1 : No_free;
}

void *Malloc_page::alloc()
{
  if (_first_free == No_free)
    return nullptr;
  char *o = obj(_first_free);
  _first_free = *reinterpret_cast<uint8_t *>(o);
  ++_in_use;
  return o;
}

void Malloc_page::free(void *block)
{
  assert(block >= start_data() && block < end_data());
  // The block must be the start of an object: 48 bytes before the page end at size 16 gives 48 /
  // 16 - 1 = 2.
  unsigned j = (end_data() - static_cast<char *>(block)) / obj_size() - 1;
  *reinterpret_cast<uint8_t *>(obj(j)) = _first_free;
  _first_free = j;
  --_in_use;
}

Malloc_container::~Malloc_container()
{
  // A virtual call in this destructor reaches the base free_page, so no quota is credited for
  // these pages.
  while (Malloc_page *p = _pages)
    {
      _pages = p->next;
      free_page(p);
    }
}

void Malloc_container::reparent(Malloc_container *parent)
{ move_pages_to(parent); }

void *Malloc_container::get_page()
{ return _page_source.alloc_page(); }

void Malloc_container::free_page(void *page)
{ _page_source.free_page(page); }

void *Malloc_container::alloc(size_t size, size_t align)
{
  // Objects are powers of two laid out from the page end, so each is aligned to its own size; a
  // size of 24 takes class 5, 32 bytes.
  size_t need = size > align ? size : align;
  unsigned c = Malloc_page::Min_class;
  while (c <= Malloc_page::Max_class && (size_t(1) << c) < need)
    ++c;
  if (c > Malloc_page::Max_class)
    return nullptr;

  for (Malloc_page *p = _pages; p; p = p->next)
    if (p->size_class() == c && p->has_free())
      return p->alloc();

  void *mem = get_page();
  if (!mem)
    return nullptr;
  Malloc_page *p = new (mem) Malloc_page(this, c);
  p->next = _pages;
  _pages = p;
  return p->alloc();
}

void *Malloc_container::alloc_or_throw(size_t size, size_t align)
{
  void *p = alloc(size, align);
  if (!p)
    throw_out_of_memory();
  return p;
}

void Malloc_container::free(void *block)
{
  Malloc_page *p = Malloc_page::of(block);
  if (p->owner != this)
    {
      info.printf("WARNING: free called on wrong allocator.\n");
      return;
    }
  p->free(block);
  if (p->in_use())
    return;
  for (Malloc_page **link = &_pages; *link; link = &(*link)->next)
    if (*link == p)
      {
        *link = p->next;
        break;
      }
  free_page(p);
}

void Malloc_container::move_pages_to(Malloc_container *to)
{
  while (Malloc_page *p = _pages)
    {
      _pages = p->next;
      p->owner = to;
      p->next = to->_pages;
      to->_pages = p;
    }
}

void Q_alloc::reparent(Malloc_container *parent)
{
  Q_alloc *newq = dynamic_cast<Q_alloc *>(parent);
  assert(newq != 0);
  move_pages_to(newq);
  // The charge follows the pages, since newq will credit its own quota when it frees them.
  newq->_quota.reparent(_quota);
}

void *Q_alloc::get_page()
{
  if (!_quota.alloc(Page_alloc::Page_size))
    return nullptr;
  void *p = Malloc_container::get_page();
  if (!p)
    _quota.free(Page_alloc::Page_size);
  return p;
}

void Q_alloc::free_page(void *page)
{
  Malloc_container::free_page(page);
  _quota.free(Page_alloc::Page_size);
}

Kado_alloc &Kado_alloc::get()
{
  static Kado_alloc instance;
  return instance;
}

}
