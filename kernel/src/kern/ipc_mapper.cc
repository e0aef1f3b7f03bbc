/*
 * Moves the items of an IPC message from the sender's task to the receiver's. A capability may be
 * answered by local_id with a bare object id; mapping goes through map, with the receiver's
 * existence lock held between lock_receiver and unlock_receiver. Objects released by map gather in
 * _reap until destruction.
 */
#include "ipc_mapper.h"

#include "map_util.h"
#include "proc.h"
#include "task.h"
#include "thread.h"

Ipc_mapper::Ipc_mapper(Thread const *sender, Thread const *receiver)
: _snd(sender->task()), _rcv(receiver->task())
{
  _rcv->inc_ref();
}

Ipc_mapper::~Ipc_mapper()
{
  bool const last = _rcv->dec_ref();
  _reap.process();
  if (last)
    delete _rcv;
}

bool Ipc_mapper::local_id(Mword slot, Mword *id, unsigned *cap_rights)
{
  Cap_slot const *const s = _snd->slot(slot);
  if (!s || s->empty())
    return false;
  Kobject_iface *const o = s->obj();
  // On false, id and cap_rights stay unwritten.
  if (!o->is_local(_rcv))
    return false;
  *id = o->obj_id();
  *cap_rights = unsigned(s->rights());
  return true;
}

// Mappings run with interrupts enabled; the lock is a helping lock, taken
// only so.
bool Ipc_mapper::lock_receiver()
{
  Proc::sti();
  _lock = Task::lock_existence(_rcv);
  if (_lock != Switch_lock::Invalid)
    return true;
  // Failure leaves interrupts disabled again and no lock held, so unlock_receiver must not follow.
  Proc::cli();
  return false;
}

void Ipc_mapper::unlock_receiver()
{
  Task::unlock_existence(_rcv, _lock);
  _lock = Switch_lock::Invalid;
  Proc::cli();
}

Mword Ipc_mapper::map(Qk_fpage fp, Qk_fpage window, Mword control)
{
  return fpage_map(_snd, fp, _rcv, window, control, &_reap);
}
