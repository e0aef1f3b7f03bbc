// Host stand-ins for the board parts of a thread: the banked user
// registers live in the entry frame only.

#include "thread_board_fake.h"

void Thread::save_user_banked() { ++Thread_board_fake::banked_saves; }
void Thread::load_user_banked() { ++Thread_board_fake::banked_loads; }
void Thread::load_tpidruro() { Thread_board_fake::tpidruro = tpidruro(); }

void Thread::return_to_user()
{
  throw Thread_board_fake::Left_to_user{this};
}

void Thread::user_invoke()
{
  panic("first entry to user mode on the host");
}
