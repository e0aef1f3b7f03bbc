#pragma once
// The interface common to the polled UART drivers.

#include <stdint.h>
#include "io_register_block.h"

namespace Qk {

class Uart
{
public:
  // As the mode or the baud rate of `change_mode`: leave it as it is.
  static constexpr unsigned Unchanged = 0x1000000;
  static constexpr unsigned Unknown = 0xffffffff;

  // Takes the register block; true when the chip is ready.
  virtual bool startup(Io_register_block const *regs)
  {
    _regs = regs;
    return true;
  }

  virtual ~Uart() = default;
  virtual void shutdown() = 0;
  [[nodiscard]] virtual bool change_mode(unsigned mode, unsigned baud) = 0;
  // The character (0-255), or -1 when not blocking and none is there.
  [[nodiscard]] virtual int get_char(bool blocking = true) const = 0;
  [[nodiscard]] virtual bool char_avail() const = 0;
  // The number of characters written: fewer than `count` only when not
  // blocking and the transmitter is full.
  virtual int write(char const *s, unsigned long count, bool blocking = true) const = 0;
  virtual void irq_ack() {}
  // Switches the receive interrupt; the previous setting.
  virtual bool enable_rx_irq(bool /*enable*/) { return false; }

  // The mode and the baud rate last programmed (Unknown: never).
  [[nodiscard]] unsigned mode() const { return _mode; }
  [[nodiscard]] unsigned rate() const { return _rate; }

protected:
  unsigned _mode = Unknown;
  unsigned _rate = Unknown;
  Io_register_block const *_regs = nullptr;
};

}
