#pragma once
// Map, grant and unmap of capabilities between capability spaces: from
// flexpages of type 3 (IPC map items, the task's map operation), from the
// kernel itself at start-up, and for task deletion.

#include "obj_space.h"
#include "qk/fpage.h"
#include "types.h"

// The result of a map operation.
class Map_result
{
public:
  enum : Mword
  {
    Ok = 0,
    Failed = 0x10,    // kernel memory or quota exhausted
    Nothing = 0x100,  // the source window held nothing to map
  };

  constexpr explicit Map_result(Mword raw = Ok) : _raw(raw) {}
  [[nodiscard]] constexpr Mword raw() const { return _raw; }
  // Non-zero unless capabilities were mapped without a failure.
  [[nodiscard]] constexpr Mword error() const { return _raw & (Failed | Nothing); }

private:
  Mword _raw;
};

// Per slot of [from_slot, from_slot + size) and [to_slot, ...), while both
// lie below their limits; a is the attribute byte.
[[nodiscard]] Map_result obj_space_map(Obj_space *from, Obj_space::V_pfc from_slot,
                                       Obj_space::V_pfc size, Obj_space *to,
                                       Obj_space::V_pfc to_slot, bool grant, Unsigned8 a,
                                       Reap_list &reap);

// A map item: the source flexpage fitted into the receive window, with the
// send control word's grant bit and attributes.
[[nodiscard]] Map_result obj_fpage_map(Obj_space *from, Qk_fpage fp_from, Obj_space *to,
                                       Qk_fpage fp_to, Mword control, Reap_list &reap);

// The kernel's own map, without flexpages.
[[nodiscard]] Map_result obj_map(Obj_space *from, Obj_space::V_pfc from_slot,
                                 Obj_space::V_pfc size, Obj_space *to,
                                 Obj_space::V_pfc to_slot, Reap_list &reap,
                                 bool grant = false, Unsigned8 a = Cap_slot::All);

// Unmap the flexpage's slots with its rights.
Mword obj_fpage_unmap(Obj_space *space, Qk_fpage fp, Mword mask, Reap_list &reap);

// Place a new object in a slot at start-up: its first, counted reference
// with every right. False beyond the limit or without memory.
[[nodiscard]] bool map_obj_initially(Kobject_iface *o, Obj_space *to, Obj_space::V_pfc slot,
                                     Reap_list &reap);
