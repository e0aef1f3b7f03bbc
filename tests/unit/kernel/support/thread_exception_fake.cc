/*
 * Replaces the board's side of the exception path with a map of readable addresses and with
 * records of what was requested.
 */
#include "thread_exception_fake.h"

#include "arm/trap_dump.h"
#include "thread.h"

bool Thread::read_user_guarded(Address a, unsigned, Mword *value)
{
  auto const i = Thread_exception_fake::user_mem.find(a);
  // An address missing from the map counts as a fault, and *value is then left as it was.
  set_guarded_access_faulted(i == Thread_exception_fake::user_mem.end());
  if (guarded_access_faulted())
    return false;
  *value = i->second;
  return true;
}

// The unprivileged access needs the board; the system tests cover it.
bool Thread::access_user(Address, unsigned, Mword *, bool)
{
  return false;
}

void Thread::cache_maint_user(Address start, Address end)
{
  Thread_exception_fake::cache_ranges.emplace_back(start, end);
}

Mword Thread::handle_kernel_trap(Trap_state *)
{
  ++Thread_exception_fake::debugger_entries;
  return 0;
}

void dump_exception(Trap_state const *)
{
  ++Thread_exception_fake::dumps;
}
