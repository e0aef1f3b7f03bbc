#include "kernel_thread.h"

#include "delay.h"
#include "kobject_iface.h"
#include "kstdio.h"
#include "panic.h"
#include "per_cpu_data.h"
#include "platform_control.h"
#include "proc.h"
#include "rcupdate.h"
#include "timer.h"

void Kernel_thread::run_on_own_stack(void (*fn)(Kernel_thread *))
{
  asm volatile("mov sp, %0\n"
               "mov r0, %2\n"
               "bx  %1\n"
               : : "r"(init_stack()), "r"(fn), "r"(this) : "r0", "memory");
  __builtin_unreachable();
}

void Kernel_thread::bootstrap(Kernel_thread *)
{
  // From now on existence and mapping locks are taken.
  kernel_threads_running = true;

  bool ok = Per_cpu_data_alloc::alloc(Per_cpu_data::Invalid_cpu);
  assert(ok);
  Per_cpu_data::run_ctors(Per_cpu_data::Invalid_cpu);
  Per_cpu_data::run_late_ctors(0);
  Per_cpu_data::run_late_ctors(Per_cpu_data::Invalid_cpu);

  Proc::sti();
  Platform_control::boot_ap_cpus();
  Proc::cli();

  Rcu::cpu_online(0);

  printf("Calibrating timer loop... ");
  Timer::enable();
  Proc::sti();
  Delay::init();
  puts("done.");

  idle();
}

void Kernel_thread::idle()
{
  for (;;)
    {
      // Sleep with interrupts off, then give a pending one a short window.
      Proc::cli();
      Proc::halt();
      Proc::sti();
      Proc::pause();
    }
}
