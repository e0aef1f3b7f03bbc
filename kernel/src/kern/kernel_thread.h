#pragma once
// The kernel thread of a CPU: a thread in the kernel's own task at priority
// 0 that is also the CPU's idle loop. The boot CPU's one is the first
// thread of the system: it finishes the CPU's set-up, starts the other
// CPUs, calibrates the delay loop, runs the boot workload and idles.

#include "thread_object.h"
#include "types.h"

class Kernel_thread : public Thread_object
{
public:
  explicit Kernel_thread(Ram_quota *q) : Thread_object(q) {}

  // A kernel thread starts just below its return frame, as every context's
  // kernel stack does.
  [[nodiscard]] Mword *init_stack() const { return reinterpret_cast<Mword *>(regs()); }

  // Continues in fn(this) on this thread's own stack.
  [[noreturn]] void run_on_own_stack(void (*fn)(Kernel_thread *));

  [[noreturn]] static void bootstrap(Kernel_thread *self);

protected:
  // Ready at priority 0, current on its CPU with its own time slice, and
  // that CPU's idle context.
  void become_idle_context(unsigned cpu);
  [[noreturn]] static void idle();

private:
  [[noreturn]] void run();
  void check_boot_options();
  // Builds and starts the root pager and the root task.
  void init_workload();
};
