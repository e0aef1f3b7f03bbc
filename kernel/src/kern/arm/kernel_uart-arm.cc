#include "dispatch_hooks.h"
#include "kernel_exit.h"
#include "kernel_uart.h"
#include "koptions.h"
#include "mem_layout.h"
#include "vkey.h"

namespace {
Address map_device(Address phys, size_t size)
{
  return Kmem::mmio_remap(phys, size, false, false);
}
}

bool Kernel_uart::init(Init_mode mode)
{
  return init(mode, *Koptions::o(), map_device);
}

void Kernel_uart::init_escape_mode()
{
  init_escape_mode(*Koptions::o());
}

// A default initialiser: it runs after the interrupt controllers exist.
[[gnu::constructor]] static void init_serial_esc()
{
  Kernel_uart::setup_serial_esc();
}

// CPU 0's tick found input on the console: typed keys go to the virtual
// keyboard, the escape key stops the system for the debugger.
void Dispatch_hooks::serial_escape()
{
  if (Vkey::poll() == 0)
    enter_kernel_debugger("SERIAL_ESC");
}
