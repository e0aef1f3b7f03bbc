#pragma once
// A task's capability space: 0x100000 slots of 16 bytes in a kernel-only
// area of the task's own address space at 0xf5000000. Its pages are
// allocated where slots are used and reached through the task's page
// table, so the space need not be the current one. Every object lists the
// slots that name it; a slot changes only under the object's mapping lock.

#include "kobject.h"
#include "types.h"

class Cap_page_table;

// One capability slot. Word 0 is written with a single store: the
// system-call path reads it without a lock.
class Cap_slot
{
public:
  // Bits of an attribute byte: the rights bits and use right of word 0,
  // then the flags kept in byte 12.
  enum Attr : Unsigned8
  {
    Rights = 0x03,
    Use = 0x04,      // implied by a non-empty slot; not stored
    Delete = 0x08,   // travels with the flexpage rights
    Counted = 0x10,  // the slot holds a counted reference
    Flags = 0xf8,
    All = 0xff,
  };

  [[nodiscard]] Mword raw() const { return __atomic_load_n(&_obj, __ATOMIC_ACQUIRE); }
  [[nodiscard]] bool empty() const { return !raw(); }
  [[nodiscard]] Kobject_iface *obj() const { return reinterpret_cast<Kobject_iface *>(raw() & ~Mword(Rights)); }
  [[nodiscard]] Mword rights() const { return raw() & Rights; }
  [[nodiscard]] Unsigned8 flags() const { return _flags; }
  [[nodiscard]] bool counted() const { return _flags & Counted; }
  // Everything the slot carries, as an attribute byte.
  [[nodiscard]] Unsigned8 attr() const { return Unsigned8(rights() | _flags | Use); }
  [[nodiscard]] Cap_slot *next() const { return _next; }

private:
  friend class Obj_space;

  void set(Kobject_iface *o, Unsigned8 a)
  {
    _flags = a & Flags;
    __atomic_store_n(&_obj, reinterpret_cast<Mword>(o) | (a & Rights), __ATOMIC_RELEASE);
  }

  // Take an empty slot; false when another inserter was first.
  [[nodiscard]] bool claim(Kobject_iface *o, Unsigned8 a)
  {
    Mword expected = 0;
    if (!__atomic_compare_exchange_n(&_obj, &expected, reinterpret_cast<Mword>(o) | (a & Rights),
                                     false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
      return false;
    _flags = a & Flags;
    return true;
  }

  void clear()
  {
    __atomic_store_n(&_obj, Mword(0), __ATOMIC_RELEASE);
    _flags = 0;
  }

  Mword _obj;
  Cap_slot *_next;
  Cap_slot **_pprev;   // the previous slot's next field or the list head
  Unsigned8 _flags;
  Unsigned8 _pad[3];
};
static_assert(sizeof(Cap_slot) == 16);

class Obj_space
{
public:
  using V_pfc = Mword;          // a count of slots
  using Page_order = unsigned;  // log2 of a count of slots

  static constexpr Address Cap_area = 0xf5000000;
  static constexpr V_pfc Map_max = 0x100000;
  static constexpr Mword Page_size = 0x1000;
  static constexpr V_pfc Caps_per_page = Page_size / sizeof(Cap_slot);

  // Bits of the unmap mask.
  enum : Mword
  {
    Unmap_own = 0x80000000,     // the task's own slots are affected
    Unmap_delete = 0x40000000,  // delete the object where the slot has the delete flag
  };

  enum class Status : unsigned
  {
    Inserted = 0,   // into an empty slot
    Exists = 1,     // the slot already holds the object with these rights
    Upgraded = 2,   // rights or flags widened
    No_mem = 3,
    Other_obj = 4,  // the slot holds another object
  };

  explicit Obj_space(Cap_page_table &pt) : _pt(pt) {}
  virtual ~Obj_space() = default;
  Obj_space(Obj_space const &) = delete;
  Obj_space &operator=(Obj_space const &) = delete;

  [[nodiscard]] virtual V_pfc map_max_address() const { return Map_max; }

  [[nodiscard]] static constexpr Address slot_address(V_pfc index) { return Cap_area + index * sizeof(Cap_slot); }

  // The slot through the task's page table; null when its page is absent
  // or the index is beyond the limit.
  [[nodiscard]] Cap_slot *slot(V_pfc index) const;
  // The object in the slot, or null.
  [[nodiscard]] Kobject_iface *lookup(V_pfc index) const;
  // Word 0 of the slot in the capability area of the current space (the
  // invoking thread's task); 0 when the slot's page is absent.
  [[nodiscard]] static Mword current_entry(V_pfc index);

  // Enter object o with attribute byte a; allocates the slot's page when
  // it is absent. The caller links the slot on an insertion.
  [[nodiscard]] Status insert_cap(Kobject_iface *o, V_pfc index, Page_order size, Unsigned8 a);

  // Take rights away from, or empty, the slots [first, first + count).
  Mword unmap_caps(V_pfc first, V_pfc count, Mword mask, Mword rights, Reap_list &reap);

  // Free the capability pages, their records and their charge; after the
  // complete unmap of a dying task.
  void free_cap_pages();

  // The list of slots naming an object, under its mapping lock.
  static void link_cap(Kobject_mappable *r, Cap_slot *s);
  // Slot d takes s's place in the list; s is emptied.
  static void move_cap(Cap_slot *s, Cap_slot *d);
  // Slot d, which names object o already, is set to name target (o or a
  // downgraded form of it) with exactly the attributes a and goes to the
  // head of the list; on a grant from another slot s, s is emptied. The
  // count follows; only when no counted reference remains do all go.
  static void replace_cap(Kobject_iface *o, Cap_slot *s, Cap_slot *d, Kobject_iface *target,
                          Unsigned8 a, bool grant, Reap_list &reap);
  // Slot s of object o loses its capability. With kill set, or when s is
  // the last counted reference, every capability of o goes. An object
  // without capabilities is handed to its deletion.
  static void remove_cap(Kobject_iface *o, Cap_slot *s, bool kill, Reap_list &reap);
  // Change o's count of counted references by delta; the count dropping
  // to 0 takes every capability of o.
  static void adjust_count(Kobject_iface *o, int delta, Reap_list &reap);

  [[nodiscard]] Cap_page_table &page_table() const { return _pt; }

private:
  [[nodiscard]] Cap_slot *alloc_slot(V_pfc index);
  static void push_front(Kobject_mappable *r, Cap_slot *s);
  static void unlink_cap(Cap_slot *s);
  static void revoke_all(Kobject_iface *o, Reap_list &reap);

  Cap_page_table &_pt;
};
