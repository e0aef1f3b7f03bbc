#pragma once
// The kernel UART's receive interrupt: a minimal IRQ object on the UART's
// pin whose hit polls the console for the debugger key.

#include "irq_chip.h"

class Kernel_uart;

class Uart_rx_irq final : public Irq_base
{
public:
  explicit Uart_rx_irq(Kernel_uart &uart);

  // The pin's trigger mode does not matter: every hit re-arms it.
  void switch_mode(bool) override {}

  // Attaches the receive interrupt of uart to its pin (the object is built
  // once), routes the pin to CPU 0, unmasks it and enables the UART's
  // receive interrupt; false when no chip serves the UART's number.
  [[nodiscard]] static bool attach(Kernel_uart &uart);

  // Moves waiting input to the virtual keyboard; true when it was the
  // debugger key. The virtual keyboard sets it; until then the console is
  // read for the escape key.
  static bool (*poll)();

  // The object, once attach built it.
  [[nodiscard]] static Uart_rx_irq *rx_irq();

private:
  static void handle(Irq_base *b, void *);

  Kernel_uart &_uart;
};
