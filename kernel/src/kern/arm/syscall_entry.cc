// The system-call table entries of the vector page: the invocation and the
// memory operation of the current thread.

#include "cpu_cache.h"
#include "mem_op.h"
#include "syscall_context.h"
#include "thread.h"
#include "trap_hooks.h"

void vect_sys_invoke(Trap_state *ts)
{
  Thread::sys_invoke(ts);
}

void vect_sys_mem_op(Trap_state *ts)
{
  Cpu_cache cache;
  Mem_op::syscall(*current_syscall_context(), cache, ts);
}
