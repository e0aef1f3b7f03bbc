/*
 * Hash table of page records: the page number modulo 1024 picks a bucket, and that bucket's own
 * spin lock guards its singly linked chain.
 */
#include "page_info_table.h"

#include "kmem_slab.h"

Page_info_table *Page_info_table::table()
{
  static Page_info_table t;
  return &t;
}

Kmem_slab *Page_info_table::slab()
{
  return Kmem_slab::fixed_size<28>();
}

void Page_info_table::insert(Page_info *r)
{
  Bucket &b = bucket(r->pfn);
  Spin_lock_guard<Unsigned8> g(b.lock);
  // Duplicates are not checked; the newest record for a page number is found first.
  r->next = b.head;
  b.head = r;
}

Page_info_table::Page_info *Page_info_table::lookup(Mword pfn)
{
  Bucket &b = bucket(pfn);
  Spin_lock_guard<Unsigned8> g(b.lock);
  Page_info *r = b.head;
  while (r && r->pfn != pfn)
    r = r->next;
  return r;
}

Page_info_table::Page_info *Page_info_table::remove(Mword pfn)
{
  Bucket &b = bucket(pfn);
  Spin_lock_guard<Unsigned8> g(b.lock);
  // p addresses the link leading to the record, so first and later records unlink alike.
  for (Page_info **p = &b.head; *p; p = &(*p)->next)
    if ((*p)->pfn == pfn)
      {
        Page_info *r = *p;
        *p = r->next;
        return r;
      }
  return nullptr;
}
