#pragma once
// The capability that the first typed item of a message names in the
// invoking task's capability space: the one step from a typed item to a
// slot and to an object of a checked kind and rights. Each object checks
// the outcomes in the order its protocol answers them.

#include "kobject.h"
#include "kobject_helper.h"
#include "obj_space.h"
#include "qk/msgtag.h"
#include "qk/utcb.h"
#include "types.h"

class Item_cap
{
public:
  enum Status
  {
    Ok,
    Missing,      // no item, or one beyond the message registers
    Not_object,   // the item's flexpage names no capabilities
    Empty,        // the slot holds no capability
  };

  Item_cap(qk_msgtag_t tag, Qk::Utcb const *utcb);

  [[nodiscard]] Status status() const { return _status; }
  // The item's first word is 0 (read only when the item is not missing).
  [[nodiscard]] bool is_void() const { return _void; }

  // The object if it is a T, else null.
  template<typename T>
  [[nodiscard]] T *object() const { return _slot ? kobject_cast<T>(_slot->obj()) : nullptr; }
  [[nodiscard]] Kobject_iface *iface() const { return _slot ? _slot->obj() : nullptr; }
  [[nodiscard]] bool has_rights(Mword need) const
  { return _slot && (_slot->rights() & need) == need; }
  [[nodiscard]] Mword rights() const { return _slot ? _slot->rights() : 0; }

  // The object if it is a T; else null with the answer that the object
  // protocols give in *answer: QK_EINVAL for a missing item (a void one
  // too, when void_is_missing), an empty slot or another kind of object,
  // and the IPC error 8 in utcb for a flexpage that names no capabilities.
  template<typename T>
  [[nodiscard]] T *checked(Qk::Utcb *utcb, qk_msgtag_t *answer, bool void_is_missing = true) const
  {
    if (_status == Not_object && !(void_is_missing && _void))
      {
        *answer = ipc_error(utcb, Qk::Ipc_send_overflow);
        return nullptr;
      }
    T *const o = _status == Missing || (void_is_missing && _void) ? nullptr : object<T>();
    if (!o)
      *answer = error_tag(Qk::QK_EINVAL);
    return o;
  }

private:
  Status _status = Missing;
  bool _void = false;
  Cap_slot const *_slot = nullptr;
};
