#include "uart_rx_irq.h"

#include <new>

#include "init_prio.h"
#include "irq_chip_soft.h"
#include "irq_mgr.h"
#include "kernel_exit.h"
#include "kernel_uart.h"
#include "vkey.h"

namespace {

bool _constructed;
alignas(Uart_rx_irq) unsigned char storage[sizeof(Uart_rx_irq)];

// Typed keys go to the virtual keyboard; the escape key stops for the
// debugger.
bool poll_console()
{
  return Vkey::poll() == 0;
}

void take_keys()
{
  if (Uart_rx_irq::poll())
    enter_kernel_debugger("IRQ ENTRY");
}

// Before the default initialiser that sets up the serial escape.
[[gnu::constructor(Init_prio::Uart_rx_irq)]] void install_rx_irq_attach()
{
  Kernel_uart::attach_rx_irq = Uart_rx_irq::attach;
}

} // namespace

bool (*Uart_rx_irq::poll)() = poll_console;

Uart_rx_irq::Uart_rx_irq(Kernel_uart &uart) : Irq_base(handle), _uart(uart) {}

Uart_rx_irq *Uart_rx_irq::rx_irq()
{
  return _constructed ? reinterpret_cast<Uart_rx_irq *>(storage) : nullptr;
}

bool Uart_rx_irq::attach(Kernel_uart &uart)
{
  Irq_mgr *const mgr = Irq_mgr::irq_mgr;
  if (!mgr || uart.irq() < 0)
    return false;
  if (!_constructed)
    {
      new (storage) Uart_rx_irq(uart);
      _constructed = true;
    }
  Uart_rx_irq *const irq = rx_irq();

  Irq_mgr::Chip_pin const cp = mgr->chip_pin(Mword(uart.irq()));
  if (!cp.chip || cp.chip == Irq_chip_soft::sw_chip())
    return false;
  // Every chip that the manager names keeps a pin table.
  auto *const chip = static_cast<Irq_chip_gen *>(cp.chip);
  if (!chip->attach(irq, cp.pin, false))
    return false;
  chip->set_cpu(cp.pin, 0);
  irq->set_unmasked(true);
  chip->unmask(cp.pin);
  // The answer is the previous enable state, not a success.
  (void)uart.enable_rx_irq();
  // Keys that came before, which the driver may hold, raise no interrupt.
  if (uart.char_avail() == 1)
    take_keys();
  return true;
}

void Uart_rx_irq::handle(Irq_base *b, void *)
{
  auto *const irq = static_cast<Uart_rx_irq *>(b);
  irq->_uart.irq_ack();
  Irq_chip *const chip = irq->chip();
  if (chip != Irq_chip_soft::sw_chip())
    {
      if (irq->unmasked())
        {
          irq->set_unmasked(false);
          chip->mask_and_ack(irq->pin());
        }
      else
        chip->ack(irq->pin());
      irq->set_unmasked(true);
      chip->unmask(irq->pin());
    }
  take_keys();
}
