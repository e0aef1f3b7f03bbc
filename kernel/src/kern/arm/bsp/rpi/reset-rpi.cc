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

void Platform_control::reboot()
{
  Watchdog(Kmem::mmio_remap(Watchdog::Phys_base, Watchdog::Size, false, false)).reset();
}
