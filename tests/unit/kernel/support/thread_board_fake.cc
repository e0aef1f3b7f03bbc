// Host stand-ins for the board parts of a thread: no FPU, and the banked
// user registers live in the entry frame only.

#include "thread_board_fake.h"

void Thread::fpu_release()
{
  state_del(Thread_fpu_owner);
}

void Thread::fpu_free_state()
{
  set_fpu_state(nullptr);
}

void Thread::save_user_banked() { ++Thread_board_fake::banked_saves; }
void Thread::load_user_banked() { ++Thread_board_fake::banked_loads; }
void Thread::load_tpidruro() { Thread_board_fake::tpidruro = tpidruro(); }

void Thread::user_invoke()
{
  panic("first entry to user mode on the host");
}
