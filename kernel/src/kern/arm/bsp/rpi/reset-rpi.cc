#include "mem_layout.h"
#include "platform_control.h"
#include "proc.h"
#include "watchdog.h"

void Watchdog::reset() const
{
  write(Reg::Wdog, Password | Reset_ticks);
  Unsigned32 const rstc = read(Reg::Rstc);
  write(Reg::Rstc, (rstc & ~(Rstc_cfg_mask | Password_mask)) | Password | Rstc_full_reset);
  for (;;)
    Proc::pause();
}

namespace {

// An existing mapping is found again.
Address power_manager() { return Kmem::mmio_remap(Watchdog::Phys_base, Watchdog::Size, false, false); }

}

// Every task's directory copies the kernel's entries when it is built: a
// block mapped only at reset time would be missing where a task resets.
void Platform_control::init()
{
  (void)power_manager();
}

void Platform_control::reboot()
{
  Watchdog(power_manager()).reset();
}
