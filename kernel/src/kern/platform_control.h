#pragma once
// Board-level control of the machine.

#include "types.h"

class Platform_control
{
public:
  // Maps the board's reset block at start-up, before the first task.
  static void init();

  // Resets the board from any context; never returns.
  [[noreturn]] static void reboot();

  // Fills the trampoline's parameters and starts the other cores one after
  // another; a core that does not come online in time is left offline.
  static void boot_ap_cpus();

private:
  static void start_secondary_cpus(Address entry_phys);
};
