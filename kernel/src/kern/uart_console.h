#pragma once
// A console on a polled UART driver.

#include <uart_base.h>

#include "console.h"

class Uart_console : public Console
{
public:
  int write(char const *s, size_t len) override
  { return _uart->write(s, len, true); }
  int getchar(bool blocking = true) override { return _uart->get_char(blocking); }
  int char_avail() const override { return _uart->char_avail(); }
  Mword get_attributes() const override { return Out | In | Uart; }

  // -1: the UART has no interrupt.
  [[nodiscard]] int irq() const { return _irq; }

protected:
  Uart_console() = default;

  // Starts `uart` on `regs`; input and output are enabled when it runs.
  bool setup_uart(Qk::Uart *uart, Qk::Io_register_block const *regs, int irq);

  Qk::Uart *_uart = nullptr;
  int _irq = -1;
};
