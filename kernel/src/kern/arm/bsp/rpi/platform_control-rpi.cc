// Start of the application CPUs: each core gets the trampoline's physical
// address in its start mailbox and is waited for before the next one.

#include "config.h"
#include "cpu.h"
#include "generic_timer.h"
#include "kstdio.h"
#include "local_intc.h"
#include "mem_layout.h"
#include "mem_unit.h"
#include "mp_tramp.h"
#include "platform_control.h"
#include "proc.h"

extern "C" Mword kernel_page_directory[];

namespace {

// How long the boot CPU waits for one core to come online.
constexpr unsigned Online_timeout_ms = 1000;

[[nodiscard]] Address kernel_phys(Address virt)
{
  return Kmem::section_pte(virt).phys() | (virt & (Config::SUPERPAGE_SIZE - 1));
}

[[nodiscard]] bool wait_online(unsigned cpu)
{
  Unsigned64 const end = Generic_timer::counter()
                         + Unsigned64(Generic_timer::frequency()) * Online_timeout_ms / 1000;
  while (!Cpu::online(cpu))
    {
      if (Generic_timer::counter() > end)
        return false;
      Proc::pause();
    }
  return true;
}

}

void Platform_control::boot_ap_cpus()
{
  Mp_tramp::set_params({
    Cpu::sctlr_value(),
    Mword(kernel_phys(Address(kernel_page_directory))) | 0x6a,
    0x55555555,
    0,
    0xff0a0028,
    0x00100010,
  });
  Mem_unit::clean_inv_dcache_all();
  Mem_unit::inv_icache_all();

  start_secondary_cpus(kernel_phys(Mp_tramp::entry()));
}

void Platform_control::start_secondary_cpus(Address entry_phys)
{
  Local_intc const *intc = Local_intc::intc();
  unsigned const self = Cpu::mpidr() & 0xff;
  unsigned started = 0;

  for (unsigned core = 0; core < Local_intc::Nr_cores; ++core)
    {
      if (core == self)
        continue;
      unsigned const cpu = ++started;
      intc->send_start(core, entry_phys);
      Proc::dsb();
      Proc::sev();
      if (!wait_online(cpu))
        printf("CPU%u (core %u) did not come online, leaving it offline.\n", cpu, core);
    }
}
