#pragma once
// The kernel thread of an application CPU: finishes the CPU's set-up,
// announces it online and idles.

#include "kernel_thread.h"

class App_cpu_thread : public Kernel_thread
{
public:
  explicit App_cpu_thread(Ram_quota *q) : Kernel_thread(q) {}

  // The thread of `cpu`: a new one at its first start, else the one it had
  // with its stack reset; null when no memory is left.
  [[nodiscard]] static App_cpu_thread *may_be_create(unsigned cpu, bool first_start);
  // Continues on the thread's own stack; never returns.
  [[noreturn]] static void run(App_cpu_thread *t, unsigned cpu, bool resume);

private:
  [[noreturn]] static void bootstrap(Kernel_thread *self);
};
