// The vector page's entries reach the thread layer here. A trap from kernel
// mode that nothing handles shows the frame and stops the kernel.

#include "trap_hooks.h"

#include "kernel_exit.h"
#include "kmon.h"
#include "kobject_iface.h"
#include "kstdio.h"
#include "panic.h"
#include "thread.h"
#include "trap_dump.h"

namespace {

[[noreturn]] void stop(Trap_state const *ts, char const *what)
{
  dump_exception(ts);
  panic("%s", what);
}

}

// Until the first kernel thread runs, no thread owns the stack; the fault
// goes on to the slow-trap path, which stops. Inside the debugger no thread
// owns it either: the debugger recovers from its own faults.
Mword vect_page_fault(Address pfa, Mword error, Address pc, Trap_state *ts)
{
  if (!kernel_threads_running || (!ts->from_user() && Kmon::this_cpu_in_kmon()))
    return 0;
  return static_cast<Mword>(current_thread()->handle_page_fault(pfa, error, pc, ts));
}

void vect_slow_trap(Trap_state *ts)
{
  if (!ts->from_user())
    {
      // A break- or watchpoint in kernel code: the hit switches it off, the
      // access repeats.
      if (Thread::is_debug_abort(ts->error))
        {
          ts->error = Thread::translate_abort_status(ts->error);
          Thread::handle_kernel_trap(ts);
          return;
        }
      if (Kmon::this_cpu_in_kmon())
        Thread::handle_kernel_trap(ts);
      stop(ts, "Unhandled trap");
    }
  current_thread()->handle_slow_trap(ts);
}

void vect_kernel_trap(Trap_state *ts)
{
  Thread::handle_kernel_trap(ts);
}

// The thread's user pc and psr wait in its exception continuation, which
// is consumed here.
void vect_exception_trigger(Trap_state *ts)
{
  Thread *const t = current_thread();
  ts->pc = t->exc_cont_ip();
  ts->psr = t->exc_cont_psr();
  t->set_exc_cont(Context::No_continuation, t->exc_cont_psr());
  t->handle_slow_trap(ts);
}

void vect_vcpu_upcall(Trap_state *ts)
{
  current_thread()->vcpu_upcall(ts);
}

void vect_kill_self()
{
  current_thread()->leave_and_kill_myself();
  // It ends in a panic should the thread ever run again.
  __builtin_unreachable();
}

void vect_dead_context(Trap_state *)
{
  WARN("dead thread scheduled: %lx\n", static_cast<unsigned long>(current_thread()->dbg_id()));
  enter_kernel_debugger("DEAD SCHED");
  kernel_halt();
}
