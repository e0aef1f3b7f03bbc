/*
 * Builds the single console UART from the kernel options and registers its filter with the kernel
 * console, which must exist by then. init constructs the object and startup gives it a register
 * block, a driver and the line settings, in that order. The serial escape is settled in two
 * stages: init_escape_mode records the wish, and setup_serial_esc later chooses between interrupt
 * and tick poll, which serial_esc_pending then obeys.
 */
#include "kernel_uart.h"

#include <new>

#include "kernel_console.h"
#include "kstdio.h"
#include "panic.h"

using namespace Qk_kernel_options;

Kernel_uart *Kernel_uart::_kernel_uart;
bool Kernel_uart::_constructed;
Unsigned8 Kernel_uart::_esc_poll;
Mword Kernel_uart::_esc_mode;
bool (*Kernel_uart::attach_rx_irq)(Kernel_uart &uart);

namespace {
alignas(Kernel_uart) unsigned char kernel_uart_storage[sizeof(Kernel_uart)];
}

bool Kernel_uart::fits(Options const &opts, Init_mode mode)
{
  if (opts.flags & F_noserial)
    return false;
  // Only an I/O-port UART could work before the MMU is on.
  bool const early = opts.uart.access_type == Uart_type_ioport;
  // An MMIO UART makes early false, so it fits After_mmu and not Early; the I/O-port type gives
  // the reverse.
  return early == (mode == Init_mode::Early);
}

bool Kernel_uart::init(Init_mode mode, Options const &opts, Mapper map)
{
  // Tested before the assertion, so a call with the unfitting mode does not use up the one
  // construction.
  if (!fits(opts, mode))
    return false;
  assert(!_constructed);
  _constructed = true;
  Kernel_uart *u = new (kernel_uart_storage) Kernel_uart(opts, map);
  bool const ok = u->startup();
  if (!ok)
    u->set_state(Fail);
  // A UART that failed to start is registered too, with Fail set on it and on its filter. The true
  // result below therefore means that the mode fitted, not that startup succeeded.
  u->_filter.set_state(ok ? Enabled : Enabled | Fail);
  _kernel_uart = u;
  (void)Kconsole::get().register_console(&u->_filter, 0);
  return true;
}

Qk::Uart *Kernel_uart::create_driver()
{
  // An existing driver is reused, as a second construction would overwrite it in _uart_storage.
  if (_uart)
    return _uart;
  switch (_opts.uart.variant)
    {
    case Uart_variant_16550:
      return new (_uart_storage) Qk::Uart_16550(_opts.uart.base_baud);
    case Uart_variant_pl011:
      return new (_uart_storage) Qk::Uart_pl011(_opts.uart.base_baud);
    default:
      return nullptr;
    }
}

bool Kernel_uart::startup()
{
  unsigned const baud = (_opts.flags & F_uart_baud) ? _opts.uart.baud : Default_baud;
  // Without its flag an option's value is ignored. No_base serves only for the message below,
  // because create_register_block checks the flag itself.
  Unsigned64 const base = (_opts.flags & F_uart_base) ? _opts.uart.base_address : No_base;
  int const irq = (_opts.flags & F_uart_irq) ? _opts.uart.irqno : -1;

  Qk::Io_register_block *regs = create_register_block(base);
  Qk::Uart *drv = regs ? create_driver() : nullptr;
  if (!drv)
    {
      // Covers a missing base, an unsupported access type, a base beyond the address range and an
      // unknown variant alike.
      printf("Comport/base 0x%04llx is not accepted by the uart driver!\n",
             static_cast<unsigned long long>(base));
      return false;
    }
  if (!setup_uart(drv, regs, irq))
    return false;
  // A rate of 0 has no divisor.
  if (baud == 0 || !_uart->change_mode(3, baud))
    panic("Something is wrong with the baud rate (%u)!\n", baud);
  return true;
}

Qk::Io_register_block *Kernel_uart::create_register_block(Unsigned64 base)
{
  if (!(_opts.flags & F_uart_base))
    return nullptr;
  if (_opts.uart.access_type == Uart_type_ioport)
    panic("cannot use IO-Port based uart\n");
  if (_opts.uart.access_type != Uart_type_mmio)
    return nullptr;
  unsigned const shift = _opts.uart.reg_shift;
  if (shift > 3)
    panic("UART: illegal reg shift value: %d", shift);
  // Beyond what this CPU can address.
  if (base > ~Address(0))
    return nullptr;

  Address const phys = static_cast<Address>(base);
  // Asks for the rest of the 4 KiB page only: a base ending in 0x040 gives 0x1000 - 0x40 = 0xfc0
  // bytes.
  Address const virt = _map(phys, 0x1000 - (phys & 0xfff));
  // The shift also picks the access type, so 2 means 32-bit registers. After the check above, only
  // 3 is left for the default.
  switch (shift)
    {
    case 0: return new (_regs_storage) Qk::Io_register_block_mmio(virt, 0);
    case 1: return new (_regs_storage) Qk::Io_register_block_mmio_sized<Unsigned16>(virt, 1);
    case 2: return new (_regs_storage) Qk::Io_register_block_mmio_sized<Unsigned32>(virt, 2);
    default: return new (_regs_storage) Qk::Io_register_block_mmio_sized<Unsigned64>(virt, 3);
    }
}

void Kernel_uart::init_escape_mode(Options const &opts)
{
  _esc_poll = (opts.flags & F_esc) ? 1 : 0;
  bool const serial_esc = (opts.flags & F_serial_esc)
                          && !(opts.flags & (F_noserial | F_nokmon));
  // A wanted escape starts as Esc_irq; setup_serial_esc lowers it to Esc_tick when no interrupt
  // can be attached.
  _esc_mode = serial_esc ? Esc_irq : Esc_off;
}

void Kernel_uart::setup_serial_esc()
{
  Kernel_uart *u = _kernel_uart;
  if (!u || u->failed() || _esc_mode == Esc_off)
    return;

  if (_esc_mode == Esc_irq)
    {
      // The order matters: the hook is called only when there is an IRQ number and the hook is
      // installed.
      if (u->irq() >= 0 && attach_rx_irq && attach_rx_irq(*u))
        {
          printf("SERIAL ESC: allocated IRQ %d for serial uart\n", u->irq());
          puts("Not using serial hack in slow timer handler.");
          return;
        }
      if (u->irq() < 0)
        puts("SERIAL ESC: not supported");
      _esc_mode = Esc_tick;
    }
  puts("SERIAL ESC: No IRQ for specified uart port.");
  puts("Using serial hack in slow timer handler.");
}

bool Kernel_uart::serial_esc_pending()
{
  // In Esc_irq mode the tick has nothing to poll for, unless F_esc has set _esc_poll.
  if (!_esc_poll && _esc_mode != Esc_tick)
    return false;
  Kconsole *cons = Kconsole::console();
  return cons && cons->char_avail() == 1;
}
