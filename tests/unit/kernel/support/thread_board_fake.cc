// Host stand-ins for the board parts of a thread: the banked user
// registers live in the entry frame only.

#include "thread_board_fake.h"

#include "obj_space.h"
#include "task.h"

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

// The board loads the slot through the capability area; the current
// task's page table stands in for it.
Mword Obj_space::current_entry(V_pfc index)
{
  Cap_slot const *s = current_thread()->task()->obj_space()->slot(index);
  return s ? s->raw() : 0;
}
