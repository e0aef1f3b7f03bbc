/*
 * Starts a UART driver and enables its console only on success.
 */
#include "uart_console.h"

bool Uart_console::setup_uart(Qk::Uart *uart, Qk::Io_register_block const *regs, int irq)
{
  _irq = irq;
  _uart = uart;
  if (!_uart->startup(regs))
    return false;
  _state |= Enabled;
  return true;
}
