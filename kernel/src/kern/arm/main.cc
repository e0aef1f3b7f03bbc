// Kernel main on the boot CPU and the entry of the application CPUs.

#include "app_cpu_thread.h"
#include "cpu.h"
#include "kernel_exit.h"
#include "ipi.h"
#include "kernel_thread.h"
#include "kip.h"
#include "kmem_alloc.h"
#include "kstdio.h"
#include "mem_unit.h"
#include "kstring.h"
#include "mp_tramp.h"
#include "panic.h"
#include "per_cpu_data.h"
#include "perf_cnt.h"
#include "proc.h"
#include "ram_quota.h"
#include "startup.h"
#include "timer.h"

namespace {

// The first kernel thread is created once.
struct Kernel_thread_holder
{
  bool constructed;
  Kernel_thread *thread;
};
Kernel_thread_holder kernel_thread_holder;

// Logical number of the last application CPU started.
unsigned started_ap_cpus;

[[noreturn]] void stop_ap_cpu()
{
  // Released before halting, since this CPU never gets further and others waiting for the lock
  // would be stuck.
  Mp_tramp::release_startup_lock();
  for (;;)
    Proc::halt();
}

}

extern "C" void kernel_main()
{
  set_exit_question(interactive_exit_question);
  puts(Kip::k()->version_string());

  if (!kernel_thread_holder.constructed)
    {
      Kernel_thread *t = Thread_object::alloc<Kernel_thread>(Ram_quota::root);
      if (!t)
        panic("No memory for the first kernel thread");
      kernel_thread_holder = { true, t };
    }
  Kernel_thread *kernel = kernel_thread_holder.thread;
  // The ARM procedure call standard wants the stack 8-byte aligned.
  assert(((Mword)kernel->init_stack() & 7) == 0);

  // Drops predictions and translations left from start-up before the switch to the thread's own
  // stack.
  Mem_unit::btc_inv();
  Proc::dsb();
  Mem_unit::tlb_inv_all_is();
  Proc::dsb();
  kernel->run_on_own_stack(Kernel_thread::bootstrap);
}

// Serves both first start and resume: a physical id that some CPU object already holds means the
// CPU was up before, so its number and per-CPU data are reused.
extern "C" void boot_ap_cpu()
{
  Mword const phys_id = Cpu::mpidr() & 0x00ffffff;

  unsigned _cpu = Cpu::find_logical(phys_id);
  bool const resume = _cpu != Cpu::Invalid;
  if (resume)
    assert(_cpu != Cpu_number::boot_cpu());
  else
    {
      // Numbers follow the order of arrival, the first being 1, as 0 is the boot CPU. The plain
      // increment needs CPUs to pass here one at a time, and a number whose start fails is not
      // handed out again.
      _cpu = ++started_ap_cpus;
      if (!Per_cpu_data_alloc::alloc(_cpu))
        {
          printf("CPU allocation failed for CPU%u, disabling CPU.\n", _cpu);
          stop_ap_cpu();
        }
      // Constructs the per-CPU objects in the new storage; Cpu::init_ap_cpu already works on one
      // of them.
      Per_cpu_data::run_early_ctors(_cpu);
    }

  // Comes first because it enters the core in the table behind Cpu::current().
  Cpu::init_ap_cpu(_cpu, resume);
  Ipi::init_cpu(_cpu);
  Timer::init(_cpu);
  Perf_cnt::init();

  App_cpu_thread *t = App_cpu_thread::may_be_create(_cpu, !resume);
  if (!t)
    {
      printf("CPU allocation failed for CPU%u, disabling CPU.\n", _cpu);
      stop_ap_cpu();
    }
  App_cpu_thread::run(t, _cpu, resume);
}
