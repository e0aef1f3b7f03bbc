#pragma once
// What the system-call entries need of the thread that entered the kernel.
// The thread core implements it for the current thread; the entries run
// with interrupts masked and touch only that thread's state.

#include "kobject_iface.h"
#include "types.h"

class Obj_space;
struct Trap_state;
namespace Qk { struct Utcb; }

class Syscall_context
{
public:
  // The thread's state word (thread_state.h).
  [[nodiscard]] virtual Mword state() const = 0;
  // The thread is in vCPU mode with vCPU interrupts enabled.
  [[nodiscard]] virtual bool vcpu_irqs_enabled() const = 0;
  // The thread as a kernel object, for invocations of itself.
  [[nodiscard]] virtual Kobject_iface *self() = 0;
  // The partner in the thread's reply capability and that capability's
  // rights; the capability is cleared. Null when there is none.
  [[nodiscard]] virtual Kobject_iface *take_reply_cap(Mword *rights) = 0;
  // The capability space of the thread's task.
  [[nodiscard]] virtual Obj_space *obj_space() = 0;
  // Word 0 of the thread's capability slot index (object and rights bits),
  // read through the capability area of its own, current, space; a slot on
  // an absent page reads as 0.
  [[nodiscard]] virtual Mword cap_entry(Mword index) = 0;
  // The thread's UTCB at its kernel address.
  [[nodiscard]] virtual Qk::Utcb *utcb() = 0;

  // While set, a fault of a cache-maintenance instruction on an unmapped
  // user line is skipped instead of sent to a pager.
  virtual void set_mem_op_active(bool on) = 0;
  // Read (write false) or write the user datum of 2^width bytes at addr
  // under a recovery point: false when a fault on it could not be resolved.
  [[nodiscard]] virtual bool access_user(Address addr, unsigned width, Mword *value, bool write) = 0;

protected:
  ~Syscall_context() = default;
};

// The current thread's context; supplied by the thread core.
[[nodiscard]] Syscall_context *current_syscall_context();
