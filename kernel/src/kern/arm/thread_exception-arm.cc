// The board parts of the exception path: reads of user memory that a
// fault cannot send to a pager, and the caches of the calling CPU.

#include "cpu_cache.h"
#include "mem_op.h"
#include "syscall_context.h"
#include "thread.h"

// An unprivileged load: the user's own rights apply. While mem_op_active
// is set the page-fault path notes a fault on it and skips the load.
bool Thread::read_user_guarded(Address a, unsigned width, Mword *value)
{
  Mword v = 0;
  set_guarded_access_faulted(false);
  set_mem_op_active(true);
  if (width == 1)
    asm volatile("ldrht %0, [%1]" : "+r"(v) : "r"(a) : "memory");
  else
    asm volatile("ldrt %0, [%1]" : "+r"(v) : "r"(a) : "memory");
  set_mem_op_active(false);
  if (guarded_access_faulted())
    return false;
  *value = v;
  return true;
}

void Thread::cache_maint_user(Address start, Address end)
{
  Cpu_cache cache;
  Mem_op::cache_maint(*current_syscall_context(), cache, Mem_op::Op_coherent, start, end);
}
