#pragma once
// The item mapper of the IPC path: memory flexpages go through the mapping
// code, capabilities through the capability spaces of the two tasks. The
// receiver's task is held by a reference for the whole transfer.

#include "kobject.h"
#include "msg_transfer.h"
#include "switch_lock.h"
#include "types.h"

class Task;
class Thread;

class Ipc_mapper final : public Msg_item_mapper
{
public:
  // Called with interrupts disabled, as the transfer runs.
  Ipc_mapper(Thread const *sender, Thread const *receiver);
  // Destroys the objects whose last mapping went away during the transfer,
  // then drops the reference, which may delete the receiver's task.
  ~Ipc_mapper();
  Ipc_mapper(Ipc_mapper const &) = delete;
  Ipc_mapper &operator=(Ipc_mapper const &) = delete;

  [[nodiscard]] bool same_task() const override { return _snd == _rcv; }
  [[nodiscard]] bool local_id(Mword slot, Mword *id, unsigned *cap_rights) override;
  [[nodiscard]] bool lock_receiver() override;
  void unlock_receiver() override;
  [[nodiscard]] Mword map(Qk_fpage fp, Qk_fpage window, Mword control) override;

private:
  Task *_snd;
  Task *_rcv;
  Switch_lock::Status _lock = Switch_lock::Invalid;
  Reap_list _reap;
};
