#pragma once
// Host definitions of the object base's thread and IPC hooks: the grace
// period passes at once (after an optional observer ran), and receive
// phases are recorded.

#include <functional>

struct Trap_state;
namespace Qk { struct Utcb; }

namespace Kobject_hooks_fake {

struct Receive
{
  Trap_state *frame;
  Qk::Utcb *utcb;
  bool open_wait;
};

struct State
{
  unsigned grace_periods = 0;
  // Runs inside the simulated grace period.
  std::function<void()> during_grace_period;
  unsigned receives = 0;
  Receive last_receive{};
};

inline State state;

inline void reset() { state = State(); }

}
