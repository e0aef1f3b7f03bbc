/*
 * Records forwards, waits and wakeups in one shared state, which a test presets and reads back.
 */
#include "ipc_gate_fake.h"

#include "ipc_gate.h"

void Ipc_gate::forward(Thread_object *partner, Mword label, Mword dst, Trap_state *f,
                       Qk::Utcb *)
{
  Ipc_gate_fake::state.last_forward = {partner, label, dst, f};
  ++Ipc_gate_fake::state.forwards;
}

Mword Ipc_gate::wait_for_binding(Ipc_deadline const &d, Qk::Utcb *)
{
  ++Ipc_gate_fake::state.waits;
  Ipc_gate_fake::state.last_deadline = d;
  // The action runs before wait_error is read, so it can still choose the answer.
  if (Ipc_gate_fake::state.during_wait)
    Ipc_gate_fake::state.during_wait();
  return Ipc_gate_fake::state.wait_error;
}

void Ipc_gate::wake_waiters()
{
  ++Ipc_gate_fake::state.wakeups;
}
