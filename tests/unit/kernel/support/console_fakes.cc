/*
 * Backs the kernel's clock and delay with Console_fakes variables, turns reboot and halt into
 * exceptions, and initialises the kernel console only if none exists.
 */
#include "console_fakes.h"

#include "delay.h"
#include "kernel_exit.h"
#include "kip_clock.h"
#include "platform_control.h"

Unsigned64 Kip_clock::now() { return Console_fakes::clock; }

void Delay::delay(unsigned ticks) { Console_fakes::delays += ticks; }

void Platform_control::reboot() { throw Board_reset(); }

void kernel_halt() { throw Kernel_halted(); }

#include "kernel_console.h"

Kconsole &test_kconsole()
{
  if (!Kconsole::console())
    Kconsole::init();
  return Kconsole::get();
}
