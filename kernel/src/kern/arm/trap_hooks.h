#pragma once
// Where the vector page hands an entry over to the thread, IPC, system-call
// and debugger layers. Each takes the entry frame on the kernel stack.

#include "trap_state.h"
#include "types.h"

extern "C" {

// An abort: answers non-zero when the fault is resolved (the faulting
// instruction repeats), 0 when the slow-trap path is to handle it. Only
// r0-r3 and r12 of the frame hold values at this point.
Mword vect_page_fault(Address pfa, Mword error, Address pc, Trap_state *ts);

// Undefined instructions, foreign and alien system calls, unresolved faults.
void vect_slow_trap(Trap_state *ts);

// The debugger entries (error words 0xcc000000 to 0xcc000002).
void vect_kernel_trap(Trap_state *ts);

// System-call table entries 2 (invoke) and 3 (memory operation).
void vect_sys_invoke(Trap_state *ts);
void vect_sys_mem_op(Trap_state *ts);

// A thread that left the kernel through the exception-trigger stub; the
// frame has error 0xf8000000, its pc and psr are still to be taken from the
// thread's exception continuation.
void vect_exception_trigger(Trap_state *ts);

// A thread that left the kernel through the vCPU entry: the frame holds its
// interrupted user state; on return it holds the state to leave with.
void vect_vcpu_upcall(Trap_state *ts);

// A killed thread that left the kernel through the kill stub.
[[noreturn]] void vect_kill_self();

// A dead context that was scheduled; the frame is reserved, not filled.
[[noreturn]] void vect_dead_context(Trap_state *ts);

}
