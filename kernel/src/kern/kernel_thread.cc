/*
 * Takes the boot CPU from its first thread to the idle loop. run_on_own_stack leaves the old stack
 * for good and enters a function such as bootstrap, which prepares the CPU and then calls run.
 * That reports the CPU to RCU, serves the debugger options, starts the workload and stays in idle.
 */
#include "kernel_thread.h"

#include "cpu.h"
#include "delay.h"
#include "kernel_exit.h"
#include "kobject_iface.h"
#include "koptions.h"
#include "kstdio.h"
#include "mem_space.h"
#include "panic.h"
#include "per_cpu_data.h"
#include "platform_control.h"
#include "proc.h"
#include "rcupdate.h"
#include "ready_queue.h"
#include "timer.h"
#include "vector_page.h"

void Kernel_thread::run_on_own_stack(void (*fn)(Kernel_thread *))
{
  // fn is entered by a plain branch, with no return address. Declaring r0 clobbered keeps the
  // inputs out of it, since r0 is overwritten before the branch reads fn.
  asm volatile("mov sp, %0\n"
               "mov r0, %2\n"
               "bx  %1\n"
               : : "r"(init_stack()), "r"(fn), "r"(this) : "r0", "memory");
  __builtin_unreachable();
}

void Kernel_thread::become_idle_context(unsigned cpu)
{
  state_change(0, Thread_ready);
  sched_context()->set_prio(0);
  Context::set_kernel_context(cpu, this);
  Sched_context::rq.cpu(cpu).set_current_sched(sched());
}

void Kernel_thread::bootstrap(Kernel_thread *self)
{
  // From now on existence and mapping locks are taken.
  kernel_threads_running = true;

  // Storage comes first, then the constructors that use it; the late constructors wait until this
  // thread is the CPU's idle context.
  bool ok = Per_cpu_data_alloc::alloc(Per_cpu_data::Invalid_cpu);
  assert(ok);
  Per_cpu_data::run_ctors(Per_cpu_data::Invalid_cpu);

  unsigned const cpu = Cpu::Boot_cpu;
  self->set_cpu(cpu);
  self->set_home_cpu(cpu);
  Mem_space::kernel_space()->make_current(cpu, Cpu::online_mask());
  self->become_idle_context(cpu);

  Per_cpu_data::run_late_ctors(0);
  Per_cpu_data::run_late_ctors(Per_cpu_data::Invalid_cpu);

  Proc::sti();
  Platform_control::boot_ap_cpus();
  Proc::cli();

  printf("Calibrating timer loop... ");
  Timer::enable();
  Proc::sti();
  Delay::init();
  puts("done.");

  self->run();
}

void Kernel_thread::run()
{
  Proc::cli();
  Rcu::cpu_online(cpu());
  check_boot_options();
  init_workload();
  idle();
}

// The debugger command of the kernel options (its first word), then the
// "-wait" stop; "-nokmon" hands no command over.
void Kernel_thread::check_boot_options()
{
  Qk_kernel_options::Options const *const o = Koptions::o();
  Proc::Status const irqs = Proc::cli_save();
  if (!(o->flags & Qk_kernel_options::F_nokmon) && (o->flags & Qk_kernel_options::F_kmon_cmd))
    {
      char cmd[Qk_kernel_options::Kmon_cmd_size];
      size_t n = 0;
      // Stops at the terminator, at a space or one byte short of the buffer, so the final 0 fits:
      // "ab cd" gives "ab" with n = 2.
      while (n < sizeof(cmd) - 1 && o->kmon_cmd[n] && o->kmon_cmd[n] != ' ')
        {
          cmd[n] = o->kmon_cmd[n];
          ++n;
        }
      cmd[n] = 0;
      kmon_enter_sequence(cmd, n);
    }
  if (o->flags & Qk_kernel_options::F_wait)
    enter_kernel_debugger("Wait");
  Proc::sti_restore(irqs);
}

void Kernel_thread::idle()
{
  for (;;)
    {
      // Sleep with interrupts off, then give a pending one a short window.
      Proc::cli();
      // With interrupts off, one that arrives just before the halt stays pending instead of being
      // handled first and then slept past.
      Proc::dsb();
      Proc::halt();
      Proc::sti();
      Proc::pause();
    }
}
