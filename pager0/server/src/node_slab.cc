/*
 * Carves pool pages into equal objects and keeps each slab in the partial, full or empty list
 * according to its free count. An allocation prefers a partial slab, then an empty one, then a new
 * page. Freeing finds the slab from the object's address alone, which works because every slab is
 * one page-aligned page.
 */
#include "node_slab.h"

#include <string.h>

void Node_slab::List::push(Slab *s)
{
  s->prev = nullptr;
  s->next = head;
  if (head)
    head->prev = s;
  head = s;
}

void Node_slab::List::unlink(Slab *s)
{
  if (s->prev)
    s->prev->next = s->next;
  else
    head = s->next;
  if (s->next)
    s->next->prev = s->prev;
  s->next = s->prev = nullptr;
}

Node_slab::Slab *Node_slab::slab_of(void *obj)
{
  uintptr_t const page = reinterpret_cast<uintptr_t>(obj) & ~(Memory_pool::Page_size - 1);
  return reinterpret_cast<Slab *>(page + Memory_pool::Page_size - sizeof(Slab));
}

Node_slab::Slab *Node_slab::new_slab()
{
  char *page = static_cast<char *>(_pool.take_page());
  if (!page)
    return nullptr;
  memset(page, 0, Memory_pool::Page_size);
  Slab *s = slab_of(page);
  s->cache = this;
  s->free_count = Objects;
  s->free_head = page;
  // Each free object's first word points to the next one; the last keeps the null left by memset.
  for (unsigned i = 0; i + 1 < Objects; ++i)
    *reinterpret_cast<void **>(page + i * Object_size) = page + (i + 1) * Object_size;
  ++_slabs;
  return s;
}

void *Node_slab::alloc()
{
  Slab *s = _partial.head;
  if (!s && (s = _empty.head))
    {
      _empty.unlink(s);
      --_free_slabs;
      _partial.push(s);
    }
  else if (!s)
    {
      if (!(s = new_slab()))
        return nullptr;
      _partial.push(s);
    }

  void *obj = s->free_head;
  s->free_head = *static_cast<void **>(obj);
  if (--s->free_count == 0)
    {
      _partial.unlink(s);
      _full.push(s);
    }
  ++_in_use;
  return obj;
}

void Node_slab::free(void *obj)
{
  if (!obj)
    return;
  Slab *s = slab_of(obj);
  if (s->cache != this)
    return;

  *static_cast<void **>(obj) = s->free_head;
  // The link has overwritten the object's first word, so its content is gone from here on.
  s->free_head = obj;
  --_in_use;
  // A count of zero before the increment means the slab was full until now.
  if (s->free_count++ == 0)
    {
      _full.unlink(s);
      _partial.push(s);
    }
  if (s->free_count < Objects)
    return;

  _partial.unlink(s);
  _empty.push(s);
  ++_free_slabs;
  // A third empty slab exceeds the limit of two. The one returned is the slab just emptied, as
  // push puts it at the head.
  while (_free_slabs > Max_free_slabs)
    {
      Slab *surplus = _empty.head;
      _empty.unlink(surplus);
      --_free_slabs;
      --_slabs;
      uintptr_t const page = reinterpret_cast<uintptr_t>(surplus) + sizeof(Slab)
                             - Memory_pool::Page_size;
      _pool.free(reinterpret_cast<void *>(page), Memory_pool::Page_size);
    }
}
