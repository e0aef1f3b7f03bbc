#pragma once
// What the host stand-ins of a thread's board parts did.

#include "thread.h"

namespace Thread_board_fake {

// What the stand-in of the way back to user mode throws: the kernel path
// ends there.
struct Left_to_user
{
  Thread *thread;
};

inline unsigned banked_saves;
inline unsigned banked_loads;
inline Mword tpidruro;

inline void reset()
{
  banked_saves = banked_loads = 0;
  tpidruro = 0;
}

}
