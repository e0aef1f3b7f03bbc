#include "cpu.h"
#include "cpu_cache.h"
#include "dispatch_hooks.h"
#include "kmon.h"
#include "kmon_arch.h"
#include "kstdio.h"
#include "local_intc.h"
#include "panic.h"
#include "proc.h"
#include "thread.h"
#include "trap_dump.h"

void Kmon_arch::enter(unsigned)
{
  if (Local_intc::intc())
    Local_intc::disable_timer_irq();
}

void Kmon_arch::leave(unsigned)
{
  if (Local_intc::intc())
    Local_intc::enable_timer_irq();
}

int Kmon_arch::unknown_key(int)
{
  return 1;
}

unsigned Kmon::trap_cpu()
{
  Mword const phys = Proc::cpu_phys_id();
  unsigned const cpu = Cpu::find_logical(phys);
  if (cpu != Cpu::Invalid)
    return cpu;
  printf("Trap on unknown CPU phys_id=%lx\n", static_cast<unsigned long>(phys));
  return 0;
}

// Runs on the CPU's trap stack unless a trap is already being handled:
// a thread's kernel stack may be nearly full, and its context record
// lies below it.
Mword Thread::handle_kernel_trap(Trap_state *ts)
{
  Proc::Status const irqs = Proc::cli_save();
  unsigned const cpu = Kmon::trap_cpu();
  if (!Kmon::nested_trap_handler || !Per_cpu_data::valid(cpu))
    {
      dump_exception(ts);
      panic("Nested trap handler not yet initialized");
    }

  Kmon_percpu &p = Kmon_percpu::cpus.cpu(cpu);
  Address const stack = p.trap_nesting == 0 ? p.trap_stack_top : 0;
  ++p.trap_nesting;
  Mword const r = stack ? kmon_call_on_stack(ts, cpu, stack, Kmon::nested_trap_handler)
                        : Kmon::nested_trap_handler(ts, cpu);
  --p.trap_nesting;

  // What the debugger wrote (patched code, breakpoints) must reach
  // instruction fetch.
  Cpu_cache cache;
  cache.clean_inv_dcache_all();
  cache.inv_icache_all();
  Proc::sti_restore(irqs);
  return r;
}

void Dispatch_hooks::ipi_debugger_stop(unsigned)
{
  kernel_debug_ipi_entry();
}
