#include "app_cpu_thread.h"

#include <new>

#include "console_lock.h"
#include "cpu.h"
#include "fpu.h"
#include "kmem_alloc.h"
#include "kstring.h"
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

  if (!Ram_quota::root->alloc(Block_size))
    return nullptr;
  void *block = Kmem_alloc::allocator()->alloc(Block_size);
  if (!block)
    {
      Ram_quota::root->free(Block_size);
      return nullptr;
    }
  memset(block, 0, Record_size);
  ap_threads[cpu] = new (block) App_cpu_thread();
  return ap_threads[cpu];
}

void App_cpu_thread::run(App_cpu_thread *t, unsigned cpu, bool resume)
{
  // Only the CPU that holds the trampoline lock gets here.
  start = { cpu, resume };
  t->run_on_own_stack(App_cpu_thread::bootstrap);
}

void App_cpu_thread::bootstrap(Kernel_thread *)
{
  unsigned const cpu = start.cpu;
  bool const resume = start.resume;

  Fpu::init(cpu, resume);
  Mem_space::kernel_space()->make_current(cpu, Cpu::online_mask());
  Cpu::set_present(cpu);
  Cpu::set_online(cpu);
  Mp_tramp::release_startup_lock();

  Rcu::cpu_online(cpu);
  Scheduler::scheduler()->cpu_online();
  if (!resume)
    {
      Per_cpu_data::run_late_ctors(cpu);
      Timer::enable();
      Proc::sti();
      // One block: the other CPUs print while this one does.
      Mword flags = console_lock();
      Cpu::print_cache_config(cpu);
      console_unlock(flags);
    }
  else
    {
      Timer::enable();
      Proc::sti();
    }
  idle();
}
