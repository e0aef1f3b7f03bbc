/*
 * Copies or moves capabilities from a window of slots in one space to a window in another, and
 * also unmaps them and places new objects. obj_fpage_map turns two flexpages into plain slot
 * ranges; obj_space_map walks such ranges, skips absent source pages and leaves each present slot
 * to map_slot. map_slot reads both slots first, then locks the mapping roots of the objects
 * involved and starts over if anything changed in between. A failure ends the walk, but slots
 * mapped before it stay mapped.
 */
#include "cap_map.h"

#include "kstdio.h"
#include "panic.h"

namespace {

using V_pfc = Obj_space::V_pfc;

enum class Slot_result { Skipped, Mapped, Failed };

// order must stay below the width of Mword, hence the cap at 31 in the callers; low_bits(3) is 7.
constexpr Mword low_bits(unsigned order) { return (Mword(1) << order) - 1; }

// Mapping locks of two objects are taken in address order, so two crossed
// maps cannot deadlock.
class Two_locks
{
public:
  // With no b, or with both the same object, _second stays null, so one lock is never taken twice.
  Two_locks(Kobject_mappable *a, Kobject_mappable *b)
  : _first(b && b < a ? b : a), _second(!b || b == a ? nullptr : b < a ? a : b)
  {
    _first->lock();
    if (_second)
      _second->lock();
  }

  ~Two_locks()
  {
    if (_second)
      _second->unlock();
    _first->unlock();
  }

  Two_locks(Two_locks const &) = delete;
  Two_locks &operator=(Two_locks const &) = delete;

private:
  Kobject_mappable *_first;
  Kobject_mappable *_second;
};

// One slot whose page is present in the source space.
Slot_result map_slot(Obj_space *from, V_pfc fs, Obj_space *to, V_pfc ts, bool grant,
                     Unsigned8 a, Reap_list &reap)
{
  Cap_slot *s = from->slot(fs);
  for (;;)
    {
      // This snapshot is what the check under the locks compares against.
      Mword w = s->raw();
      if (!w)
        return Slot_result::Skipped;

      Kobject_iface *o = s->obj();
      Unsigned8 flags = s->flags();
      // The result never exceeds what the source holds, apart from Use, which is added on the
      // source side. So only a request without Use leads to the skip below.
      Unsigned8 e = a & (flags | (w & Cap_slot::Rights) | Cap_slot::Use);
      if (!(e & Cap_slot::Use))
        return Slot_result::Skipped;

      // Attribute bits the source has and the request drops: flags 0x30 with a = 0x1f gives 0x20.
      // The object to insert then comes from downgrade.
      Mword removed = flags & 0xf0 & ~a;
      Kobject_iface *target = removed ? o->downgrade(removed) : o;

      Kobject_iface *dobj = to->lookup(ts);
      Kobject_mappable *r = o->mapping_root();
      Kobject_mappable *dr = dobj ? dobj->mapping_root() : nullptr;
      Two_locks locks(r, dr);
      // continue also ends the scope of locks, so both are released before the slots are read
      // again.
      if (s->raw() != w || s->flags() != flags || to->lookup(ts) != dobj)
        continue; // changed before the locks were ours

      Cap_slot *d = to->slot(ts);
      if (dr == r)
        {
          // Already a capability to this object (or the source slot
          // itself): updated in place. Removing it first could take every
          // capability of the object, the source's too, and the new one
          // would name an object freed after the grace period.
          Obj_space::replace_cap(o, s, d, target, e, grant, reap);
          return Slot_result::Mapped;
        }

      if (dobj)
        Obj_space::remove_cap(dobj, d, d->flags() & Cap_slot::Delete, reap);

      switch (to->insert_cap(target, ts, 0, e))
        {
        case Obj_space::Status::No_mem:
          return Slot_result::Failed;
        case Obj_space::Status::Other_obj:
          WARN("map (%s) skipping area (%p): %08lx -> %p: %08lx(%lx)", "Obj_space",
               static_cast<void *>(from), static_cast<unsigned long>(fs),
               static_cast<void *>(to), static_cast<unsigned long>(ts), 1UL);
          return Slot_result::Mapped;
        case Obj_space::Status::Inserted:
          // Looked up again: the earlier d can be null when the page was absent before the
          // insertion.
          d = to->slot(ts);
          if (!grant)
            Obj_space::link_cap(r, d);
          else
            {
              // Has to be read before move_cap works on s. A counted source that ends up as an
              // uncounted destination costs the object one count.
              bool src_counted = s->counted();
              Obj_space::move_cap(s, d);
              if (src_counted && !d->counted())
                Obj_space::adjust_count(o, -1, reap);
            }
          return Slot_result::Mapped;
        default:
          // The slot was empty under the lock: nothing to widen.
          return Slot_result::Mapped;
        }
    }
}

} // namespace

Map_result obj_space_map(Obj_space *from, V_pfc from_slot, V_pfc size, Obj_space *to,
                         V_pfc to_slot, bool grant, Unsigned8 a, Reap_list &reap)
{
  V_pfc const from_limit = from->map_max_address();
  V_pfc const to_limit = to->map_max_address();
  V_pfc remaining = size;
  bool reached = false;

  while (remaining && from_slot < from_limit && to_slot < to_limit)
    {
      V_pfc step = 1;
      if (!from->slot(from_slot))
        {
          // Jumps to the end of the absent page; if a page held 1024 slots, slot 1000 would give a
          // step of 24. The cap keeps remaining from wrapping below zero, and the matching
          // destination slots stay untouched.
          step = Obj_space::Caps_per_page - (from_slot & (Obj_space::Caps_per_page - 1));
          if (step > remaining)
            step = remaining;
        }
      else
        switch (map_slot(from, from_slot, to, to_slot, grant, a, reap))
          {
          case Slot_result::Failed:
            return Map_result(Map_result::Failed);
          case Slot_result::Mapped:
            reached = true;
            break;
          case Slot_result::Skipped:
            break;
          }

      from_slot += step;
      to_slot += step;
      remaining -= step;
    }

  // Also the outcome for a size of zero or a start at or beyond a limit, where the loop never
  // runs.
  if (!reached)
    {
      WARN("nothing mapped: (%s) from [%p]: %08lx size: %08lx to [%p]\n", "Obj_space",
           static_cast<void *>(from), static_cast<unsigned long>(from_slot),
           static_cast<unsigned long>(size), static_cast<void *>(to));
      return Map_result(Map_result::Nothing);
    }
  return Map_result(Map_result::Ok);
}

Map_result obj_fpage_map(Obj_space *from, Qk_fpage fp_from, Obj_space *to, Qk_fpage fp_to,
                         Mword control, Reap_list &reap)
{
  assert(from);
  assert(to);

  // Orders above 31 would shift a 32-bit word by its full width or more, which is undefined.
  unsigned s = fp_from.order() < 31 ? fp_from.order() : 31;
  unsigned d = fp_to.order() < 31 ? fp_to.order() : 31;
  V_pfc from_slot = fp_from.base() & ~low_bits(s);
  V_pfc to_slot = fp_to.base() & ~low_bits(d);
  Mword send_base = control >> 12;
  V_pfc size;
  if (d < s)
    {
      // The send base picks which part of the larger source is sent: s = 5, d = 3 and send_base
      // 0x1a add 0x18, and 8 slots are mapped.
      from_slot += send_base & low_bits(s) & ~low_bits(d);
      size = V_pfc(1) << d;
    }
  else
    {
      // Here it picks the place inside the larger receive window: s = 2, d = 4 and send_base 0xd
      // add 0xc, for 4 slots.
      to_slot += send_base & low_bits(d) & ~low_bits(s);
      size = V_pfc(1) << s;
    }

  // A set attribute bit 4 in the send word asks for an uncounted reference.
  Unsigned8 a = Unsigned8(((control & 0xf0) ^ Cap_slot::Counted) | fp_from.rights());
  return obj_space_map(from, from_slot, size, to, to_slot, control & QK_ITEM_GRANT, a, reap);
}

Map_result obj_map(Obj_space *from, V_pfc from_slot, V_pfc size, Obj_space *to, V_pfc to_slot,
                   Reap_list &reap, bool grant, Unsigned8 a)
{
  assert(from);
  assert(to);
  return obj_space_map(from, from_slot, size, to, to_slot, grant, a, reap);
}

Mword obj_fpage_unmap(Obj_space *space, Qk_fpage fp, Mword mask, Reap_list &reap)
{
  // The base is rounded down to the flexpage's own size, so order 3 with base 0x15 covers slots
  // 0x10 to 0x17.
  unsigned o = fp.order() < 31 ? fp.order() : 31;
  return space->unmap_caps(fp.base() & ~low_bits(o), V_pfc(1) << o, mask, fp.rights(), reap);
}

bool map_obj_initially(Kobject_iface *o, Obj_space *to, V_pfc slot, Reap_list &reap)
{
  if (slot >= to->map_max_address())
    return false;

  if (to->lookup(slot))
    to->unmap_caps(slot, 1, Obj_space::Unmap_own, Cap_slot::All, reap);

  Kobject_mappable *r = o->mapping_root();
  // Insertion and linking share one hold of the root's lock, so no other holder finds the new
  // capability in its slot but not yet linked.
  r->lock();
  Obj_space::Status st = to->insert_cap(o, slot, 0, Cap_slot::All);
  if (st == Obj_space::Status::Inserted)
    Obj_space::link_cap(r, to->slot(slot));
  r->unlock();
  return st != Obj_space::Status::No_mem;
}
