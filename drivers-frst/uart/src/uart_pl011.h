#pragma once
// Polled driver of the ARM PL011 UART.

#include "uart_base.h"

namespace Qk {

class Uart_pl011 final : public Uart
{
public:
  // `freq`: the reference clock in Hz; 0 leaves the baud rate as it is.
  explicit Uart_pl011(unsigned freq) : _freq(freq) {}

  bool startup(Io_register_block const *regs) override;
  void shutdown() override;
  [[nodiscard]] bool change_mode(unsigned mode, unsigned baud) override;
  [[nodiscard]] int get_char(bool blocking = true) const override;
  [[nodiscard]] bool char_avail() const override;
  int write(char const *s, unsigned long count, bool blocking = true) const override;
  bool enable_rx_irq(bool enable) override;
  // Clears the receive and receive-timeout interrupts: a FIFO flushed
  // while one was raised would leave it raised with nothing to read.
  void irq_ack() override;

private:
  // Byte offsets, 32-bit registers.
  enum class Reg : unsigned long
  {
    DR   = 0x00, // data
    ECR  = 0x04, // receive status (read), error clear (write)
    FR   = 0x18, // flags
    IBRD = 0x24, // integer baud-rate divisor
    FBRD = 0x28, // fractional baud-rate divisor
    LCRH = 0x2c, // line control
    CR   = 0x30, // control
    IMSC = 0x38, // interrupt mask
    ICR  = 0x44, // interrupt clear
  };

  static constexpr uint32_t Fr_busy = 1u << 3;
  static constexpr uint32_t Fr_rx_empty = 1u << 4;
  static constexpr uint32_t Fr_tx_full = 1u << 5;
  static constexpr uint32_t Cr_enable_tx_rx = 0x301;
  static constexpr uint32_t Lcrh_8bit = 0x60;
  static constexpr uint32_t Lcrh_fifo = 0x10;
  static constexpr uint32_t Imsc_rx = 0x50; // receive and receive timeout
  static constexpr unsigned Startup_baud = 115200;
  static constexpr unsigned long Tx_polls = 3000001;

  [[nodiscard]] uint32_t read(Reg r) const
  { return _regs->read<uint32_t>(static_cast<unsigned long>(r)); }
  void write_reg(Reg r, uint32_t v) const
  { _regs->write<uint32_t>(static_cast<unsigned long>(r), v); }

  [[nodiscard]] bool tx_avail() const { return !(read(Reg::FR) & Fr_tx_full); }
  [[nodiscard]] bool rx_avail() const { return !(read(Reg::FR) & Fr_rx_empty); }
  // A line control write that switches the FIFOs on or off flushes them:
  // what was received by then is kept here and read first.
  void hold_received();
  [[nodiscard]] bool set_rate(unsigned baud);
  void wait_tx_done() const;

  unsigned _freq;
  // The receive FIFO's depth.
  static constexpr unsigned Held_max = 16;
  mutable unsigned char _held[Held_max];
  mutable unsigned _held_count = 0;
  mutable unsigned _held_next = 0;
};

}
