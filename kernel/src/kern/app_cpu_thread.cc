/*
 * Takes an application CPU from the trampoline onto a kernel thread of its own and leaves it
 * idling. may_be_create supplies the thread, and run hands the CPU number and the resume flag over
 * in the shared `start` record and changes stacks. bootstrap copies that record before it releases
 * the startup lock, after which the next CPU may overwrite it.
 */
#include "app_cpu_thread.h"

#include "console_lock.h"
#include "cpu.h"
#include "fpu.h"
#include "mem_space.h"
#include "mp_tramp.h"
#include "per_cpu_data.h"
#include "proc.h"
#include "ram_quota.h"
#include "rcupdate.h"
#include "scheduler.h"
#include "timer.h"

namespace {

App_cpu_thread *ap_threads[Per_cpu_data::Max_cpus];

// Handed from the trampoline stack to the thread's own stack.
struct Start
{
  unsigned cpu;
  bool resume;
};
Start start;

}

App_cpu_thread *App_cpu_thread::may_be_create(unsigned cpu, bool first_start)
{
  if (!first_start && ap_threads[cpu])
    return ap_threads[cpu];

  App_cpu_thread *const t = Thread_object::alloc<App_cpu_thread>(Ram_quota::root);
  if (!t)
    return nullptr;
  t->apply_pending_state();
  t->set_home_cpu(cpu);
  t->set_cpu(cpu);
  ap_threads[cpu] = t;
  return t;
}

void App_cpu_thread::run(App_cpu_thread *t, unsigned cpu, bool resume)
{
  // Only the CPU that holds the trampoline lock gets here.
  start = { cpu, resume };
  t->run_on_own_stack(App_cpu_thread::bootstrap);
}

void App_cpu_thread::bootstrap(Kernel_thread *k)
{
  App_cpu_thread *const self = static_cast<App_cpu_thread *>(k);
  unsigned const cpu = start.cpu;
  bool const resume = start.resume;
  assert(self->home_cpu() == cpu);

  Fpu::init(cpu, resume);
  Mem_space::kernel_space()->make_current(cpu, Cpu::online_mask());
  Cpu::set_present(cpu);
  // The boot CPU's wait_online polls this, so the FPU and the kernel address space are set up
  // before it.
  Cpu::set_online(cpu);
  Mp_tramp::release_startup_lock();

  if (!resume)
    {
      self->become_idle_context(cpu);
      Rcu::cpu_online(cpu);
      Per_cpu_data::run_late_ctors(cpu);
      Scheduler::scheduler()->cpu_online();
      Timer::enable();
      Proc::sti();
      // One block: the other CPUs print while this one does.
      Mword flags = console_lock();
      Cpu::print_cache_config(cpu);
      console_unlock(flags);
    }
  else
    {
      // Idle set-up and late constructors belong to the first start; here the thread is made ready
      // again before the scheduler hears of the CPU.
      self->state_change(0, Thread_ready);
      Rcu::cpu_online(cpu);
      Scheduler::scheduler()->cpu_online();
      Timer::enable();
      Proc::sti();
    }
  idle();
}
