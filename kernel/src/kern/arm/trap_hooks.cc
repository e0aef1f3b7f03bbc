// Until threads exist every entry comes from the kernel itself: nothing can
// handle a trap, so each hand-over shows the frame and stops the kernel.

#include "trap_hooks.h"

#include "panic.h"
#include "trap_dump.h"

namespace {

[[noreturn]] void stop(Trap_state const *ts, char const *what)
{
  dump_exception(ts);
  panic("%s", what);
}

}

// The frame is completed for the slow-trap path, whose dump shows it whole.
Mword vect_page_fault(Address, Mword, Address, Trap_state *)
{ return 0; }

void vect_slow_trap(Trap_state *ts)
{ stop(ts, "Unhandled trap"); }

void vect_kernel_trap(Trap_state *ts)
{ stop(ts, "Nested trap handler not yet initialized"); }

void vect_exception_trigger(Trap_state *ts)
{ stop(ts, "Exception trigger without threads"); }

void vect_vcpu_upcall(Trap_state *ts)
{ stop(ts, "vCPU upcall without threads"); }

void vect_kill_self()
{ panic("Kill without threads"); }

void vect_dead_context(Trap_state *)
{ panic("Dead context scheduled"); }
