#pragma once
// What the object base needs of the thread and IPC layers, which are built
// above it. The thread layer supplies them.

struct Trap_state;
namespace Qk { struct Utcb; }

namespace Kobject_hooks {

// The current thread waits for an RCU grace period: it blocks until an RCU
// item queued on its own context has run. Called with interrupts enabled.
void wait_for_grace_period();

// The receive phase of an invocation: an ordinary receive through the IPC
// path with the caller's receive timeout (in the frame), an open wait for
// any sender or a closed wait on the caller itself. The result goes to the
// frame and the UTCB.
void receive(Trap_state *f, Qk::Utcb *utcb, bool open_wait);

}
