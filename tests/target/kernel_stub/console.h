#pragma once
// The test kernel's output: text and numbers on a UART, or nowhere.

#include <stdint.h>

namespace Qk { class Uart; }

class Console final
{
public:
  explicit Console(Qk::Uart const *uart) : _uart(uart) {}

  Console &text(char const *s);
  // At most `max` characters of `s`.
  Console &text(char const *s, unsigned max);
  Console &hex(uint32_t v);            // 0x and eight digits
  Console &dec(uint32_t v);
  Console &line(char const *s) { return text("test kernel: ").text(s); }
  void end() { text("\r\n"); }

private:
  void write(char const *s, unsigned n);

  Qk::Uart const *_uart;
};
