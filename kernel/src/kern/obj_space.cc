/*
 * Finds, fills, narrows and empties the slots of a task's capability area and keeps each object's
 * slot list and count of counted references in step with them. insert_cap only claims or widens a
 * slot; its caller links a new one through link_cap. unmap_caps takes the lock of the object's
 * mapping root itself, while the list operations expect their caller to hold it. When the counted
 * references run out, remove_cap, replace_cap and adjust_count all end in revoke_all, which
 * empties the remaining slots and starts the object's deletion.
 */
#include "obj_space.h"

#include "cap_page_table.h"
#include "kmem_alloc.h"
#include "kmem_slab.h"
#include "kstdio.h"
#include "kstring.h"
#include "mem_layout.h"
#include "page_info_table.h"
#include "panic.h"
#include "ram_quota.h"

Cap_slot *Obj_space::slot(V_pfc index) const
{
  if (index >= map_max_address())
    return nullptr;

  // Index 0x101 lies at 0xf5001010: page 0xf5001000, offset 0x10. The slot is then reached through
  // the kernel's mapping of physical memory, which works for a space that is not current.
  Address virt = slot_address(index);
  Address page = virt & ~(Page_size - 1);
  Address phys = _pt.cap_page_phys(page);
  if (phys == Invalid_address)
    return nullptr;

  Address kva = Mem_layout::phys_to_pmem(phys);
  assert(kva != Invalid_address);
  return reinterpret_cast<Cap_slot *>(kva + (virt - page));
}

Kobject_iface *Obj_space::lookup(V_pfc index) const
{
  Cap_slot const *s = slot(index);
  return s ? s->obj() : nullptr;
}

Cap_slot *Obj_space::alloc_slot(V_pfc index)
{
  Ram_quota *q = _pt.cap_quota();
  // The quota is charged before the page is taken, and each later failure gives back what was
  // obtained so far.
  if (!q->alloc(Page_size))
    return nullptr;

  void *page = Kmem_alloc::allocator()->alloc(Page_size);
  if (!page)
    {
      q->free(Page_size);
      return nullptr;
    }

  Mword pfn = reinterpret_cast<Address>(page) >> 12;
  auto *info = static_cast<Page_info_table::Page_info *>(Page_info_table::slab()->alloc());
  // The record is only for debugging, so running out of memory here does not fail the allocation.
  // It names the page's first slot: index 0x123 gives 0x100.
  if (info)
    {
      *info = {nullptr, pfn, index & ~(Caps_per_page - 1), this};
      Page_info_table::table()->insert(info);
    }
  else
    WARN("oom: could not allocate debug info fo page %p\n", page);

  // Must precede the mapping: once mapped, the slots can be read without a lock, and stale
  // contents would pass for capabilities.
  memset(page, 0, Page_size);

  Address virt = slot_address(index) & ~(Page_size - 1);
  switch (_pt.map_cap_page(Mem_layout::pmem_to_phys(reinterpret_cast<Address>(page)), virt))
    {
    case Cap_page_table::Insert::Inserted:
      return slot(index);
    case Cap_page_table::Insert::Exists:
    case Cap_page_table::Insert::No_mem:
      // Both failures undo the record, the page and the charge; insert_cap turns the null into
      // No_mem.
      if (info)
        Page_info_table::slab()->free(Page_info_table::table()->remove(pfn));
      Kmem_alloc::allocator()->free(Page_size, page);
      q->free(Page_size);
      return nullptr;
    default:
      assert(false);
    }
}

Obj_space::Status Obj_space::insert_cap(Kobject_iface *o, V_pfc index, Page_order size, Unsigned8 a)
{
  assert(size == Page_order(0));
  assert(index < map_max_address());

  Cap_slot *s = slot(index);
  if (!s && !(s = alloc_slot(index)))
    return Status::No_mem;

  // The claim is atomic, so of several inserters one gets the empty slot and the others go on to
  // compare what it now holds.
  if (s->claim(o, a))
    return Status::Inserted;

  if (s->obj() != o)
    return Status::Other_obj;

  if (a == s->attr())
    return Status::Exists;

  // Attributes are only added here: 0x05 entered over 0x06 gives 0x07.
  s->set(o, Unsigned8(s->attr() | a));
  return Status::Upgraded;
}

Mword Obj_space::unmap_caps(V_pfc first, V_pfc count, Mword mask, Mword rights, Reap_list &reap)
{
  if (!(mask & Unmap_own))
    return 0;

  V_pfc limit = map_max_address();
  // Comparing count with limit - first avoids an overflow in first + count; a range that runs past
  // the limit is cut there, and a first beyond it leaves nothing to do.
  V_pfc end = first < limit && count < limit - first ? first + count : limit;
  for (V_pfc i = first; i < end;)
    {
      Cap_slot *s = slot(i);
      if (!s)
        {
          // Skips the rest of the absent page: from 0x105 to 0x1ff + 1 = 0x200.
          i = (i | (Caps_per_page - 1)) + 1;
          continue;
        }

      Kobject_iface *o = s->obj();
      if (!o)
        {
          ++i;
          continue;
        }

      Kobject_mappable *r = o->mapping_root();
      r->lock();
      if (s->obj() != o)
        {
          // Changed before the lock was ours: look again.
          r->unlock();
          continue;
        }

      // A slot cannot exist without the use right, so taking that right empties it. Deletion needs
      // both the caller's mask bit and the slot's own flag.
      if (rights & Cap_slot::Use)
        remove_cap(o, s, (mask & Unmap_delete) && (s->flags() & Cap_slot::Delete), reap);
      else
        s->set(o, Unsigned8(s->attr() & ~(rights & (Cap_slot::Rights | Cap_slot::Delete))));

      r->unlock();
      ++i;
    }
  return 0;
}

void Obj_space::free_cap_pages()
{
  // Slots are neither cleared nor unlinked here, so they must be empty already, or object lists
  // would point into freed pages.
  for (V_pfc i = 0; i < map_max_address(); i += Caps_per_page)
    {
      Address virt = slot_address(i);
      Address phys = _pt.cap_page_phys(virt);
      if (phys == Invalid_address)
        continue;

      void *page = reinterpret_cast<void *>(Mem_layout::phys_to_pmem(phys));
      _pt.unmap_cap_page(virt);
      if (Page_info_table::Page_info *info =
            Page_info_table::table()->remove(reinterpret_cast<Address>(page) >> 12))
        Page_info_table::slab()->free(info);
      else
        WARN("could not find debug info for page %p\n", page);
      Kmem_alloc::allocator()->free(Page_size, page);
      _pt.cap_quota()->free(Page_size);
    }
}

void Obj_space::push_front(Kobject_mappable *r, Cap_slot *s)
{
  // _pprev holds the address of the pointer that leads to the slot, which lets unlink_cap remove
  // it without knowing the list head.
  s->_next = r->_head;
  if (r->_head)
    r->_head->_pprev = &s->_next;
  r->_head = s;
  s->_pprev = &r->_head;
}

void Obj_space::link_cap(Kobject_mappable *r, Cap_slot *s)
{
  r->assert_locked();
  push_front(r, s);
  // Counting happens here and not in push_front, because replace_cap settles its count through
  // adjust_count.
  if (s->counted())
    ++r->_cnt;
}

void Obj_space::unlink_cap(Cap_slot *s)
{
  *s->_pprev = s->_next;
  if (s->_next)
    s->_next->_pprev = s->_pprev;
  s->_next = nullptr;
  s->_pprev = nullptr;
}

void Obj_space::replace_cap(Kobject_iface *o, Cap_slot *s, Cap_slot *d, Kobject_iface *target,
                            Unsigned8 a, bool grant, Reap_list &reap)
{
  Kobject_mappable *r = o->mapping_root();
  r->assert_locked();
  // The net change is worked out before any flag is lost. Granting a counted s onto a counted d
  // that stays counted gives 1 - 1 - 1 = -1.
  int delta = int(bool(a & Cap_slot::Counted)) - int(d->counted());
  if (grant && s != d)
    {
      delta -= int(s->counted());
      s->clear();
      unlink_cap(s);
    }

  unlink_cap(d);
  d->set(target, a);
  push_front(r, d);
  // Comes last, with d back in the list, so that a revocation empties d as well.
  adjust_count(o, delta, reap);
}

void Obj_space::move_cap(Cap_slot *s, Cap_slot *d)
{
  // Only the list links move; d's object word and flags are not touched, and the count stays as it
  // is.
  d->_next = s->_next;
  d->_pprev = s->_pprev;
  *d->_pprev = d;
  if (d->_next)
    d->_next->_pprev = &d->_next;
  s->_next = nullptr;
  s->_pprev = nullptr;
  s->clear();
}

void Obj_space::revoke_all(Kobject_iface *o, Reap_list &reap)
{
  Kobject_mappable *r = o->mapping_root();
  // unlink_cap advances the head, so the loop ends when the list is empty.
  while (Cap_slot *s = r->_head)
    {
      s->clear();
      unlink_cap(s);
    }
  // No slot left, so no counted reference either.
  r->_cnt = 0;
  o->initiate_deletion(reap);
}

void Obj_space::remove_cap(Kobject_iface *o, Cap_slot *s, bool kill, Reap_list &reap)
{
  Kobject_mappable *r = o->mapping_root();
  r->assert_locked();
  // Uncounted slots do not keep an object alive: with a count of 1, removing the counted slot also
  // empties all uncounted ones.
  if (kill || (s->counted() && r->_cnt < 2))
    {
      revoke_all(o, reap);
      return;
    }

  if (s->counted())
    --r->_cnt;
  s->clear();
  unlink_cap(s);
  if (!r->_head)
    o->initiate_deletion(reap);
}

void Obj_space::adjust_count(Kobject_iface *o, int delta, Reap_list &reap)
{
  Kobject_mappable *r = o->mapping_root();
  r->assert_locked();
  // Tested before the addition so that the count cannot fall below zero: a delta of -2 revokes at
  // count 2 and leaves 1 at count 3.
  if (delta < 0 && r->_cnt <= Mword(-delta))
    revoke_all(o, reap);
  else
    r->_cnt += delta;
}
