#pragma once
// Host stand-ins for the IPC path's part of the gate: forwarding is
// recorded, and a sender waiting for a binding runs an optional action
// (a bind from elsewhere, say) and answers a chosen IPC error.

#include <functional>

#include "ipc_timeout.h"
#include "types.h"

class Ipc_gate;
class Thread_object;
struct Trap_state;
namespace Qk { struct Utcb; }

namespace Ipc_gate_fake {

struct Forward
{
  Thread_object *partner;
  Mword label;
  Mword dst;
  Trap_state *frame;
};

struct State
{
  unsigned forwards = 0;
  Forward last_forward{};
  unsigned waits = 0;
  Ipc_deadline last_deadline{};
  std::function<void()> during_wait;
  Mword wait_error = 0;
  unsigned wakeups = 0;
};

inline State state;

inline void reset() { state = State(); }

}
