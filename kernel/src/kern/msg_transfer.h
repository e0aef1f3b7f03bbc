#pragma once
// The transfer of a message's typed items from the sender's UTCB into the
// receiver's: each item goes into the next receive buffer of its type
// (memory, I/O, objects), is mapped there or delivered as a local name,
// and the receiver's copy of the item tells what happened. The untyped
// words were copied before and stay whatever happens to the items.

#include "qk/fpage.h"
#include "qk/msgtag.h"
#include "qk/utcb.h"
#include "types.h"

// What the item transfer needs of the two tasks. The IPC path's mapper
// maps through the mapping code, holds a reference to the receiver's task
// for the whole transfer and destroys the objects whose last mapping went
// away once the transfer is over.
class Msg_item_mapper
{
public:
  // Sender and receiver are threads of one task.
  [[nodiscard]] virtual bool same_task() const = 0;
  // The sender's capability in slot names an object that is local to the
  // receiver's task: its local id (low two bits clear) and the
  // capability's rights.
  [[nodiscard]] virtual bool local_id(Mword slot, Mword *id, unsigned *cap_rights) = 0;
  // Takes the receiver task's existence lock around a mapping (with
  // interrupts enabled meanwhile); false: the task is being deleted.
  [[nodiscard]] virtual bool lock_receiver() = 0;
  virtual void unlock_receiver() = 0;
  // Maps fp from the sender's space into window of the receiver's, with
  // the item's word 0 as control word: Map_ok, Map_nothing_mapped, or an
  // error code in the low byte.
  [[nodiscard]] virtual Mword map(Qk_fpage fp, Qk_fpage window, Mword control) = 0;

protected:
  ~Msg_item_mapper() = default;
};

// Transfers tag.items() items from snd to rcv; rights: those under which
// the sender invoked the receiver. False on failure, with the error word
// of both UTCBs set (8 and 9, or a mapping's code and that code with
// bit 0); the items delivered before stay.
[[nodiscard]] bool transfer_msg_items(qk_msgtag_t tag, Qk::Utcb *snd, Qk::Utcb *rcv,
                                      unsigned rights, Msg_item_mapper &mapper);
