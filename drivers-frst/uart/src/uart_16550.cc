/*
 * Drives the chip by polling. startup() stores the register block, programs the control registers
 * and empties the receiver, so it comes before the other methods, which all work on that block.
 * Reading and sending switch the standard interrupts off for their duration and put the saved
 * enable bits back at the end. Waits while sending are bounded by poll counts, whereas a blocking
 * read waits until a character comes.
 */
#include "uart_16550.h"

namespace Qk {

bool Uart_16550::startup(Io_register_block const *regs)
{
  Uart::startup(regs);
  write_reg(Reg::IER, _ier_bits);
  write_reg(Reg::MCR, _mcr_bits | Mcr_dtr_rts);
  write_reg(Reg::FCR, _fcr_bits | Fcr_enable);
  write_reg(Reg::LCR, Lcr_8n1);
  // Reading these clears what is pending from before.
  (void)read(Reg::MSR);
  (void)read(Reg::IIR);
  (void)read(Reg::TRB);
  (void)read(Reg::LSR);
  for (unsigned long i = 0; i < Rx_drain_polls && (read(Reg::LSR) & Lsr_data_ready); ++i)
    (void)read(Reg::TRB);
  return true;
}

bool Uart_16550::change_mode(unsigned mode, unsigned baud)
{
  if (baud == 0 && _base_rate)
    return false;
  uint8_t const lcr = read(Reg::LCR);
  if (baud != Unchanged && _base_rate)
    {
      // The quotient is rounded down: a 3000000 Hz divisor clock at 115200 baud gives 26, so the
      // low byte is 26 and the high byte 0.
      uint16_t const divisor = static_cast<uint16_t>(_base_rate / baud);
      // With this bit set, indices 0 and 1 reach the divisor instead of the data and interrupt
      // enable registers, so line control must be written back before either is used again.
      write_reg(Reg::LCR, (lcr & 0x7f) | Lcr_dlab);
      write_reg(Reg::DLL, divisor & 0xff);
      write_reg(Reg::DLH, divisor >> 8);
      write_reg(Reg::LCR, lcr);
      _rate = baud;
    }
  if (mode != Unchanged)
    {
      write_reg(Reg::LCR, mode & 0x7f);
      _mode = mode;
    }
  return true;
}

void Uart_16550::shutdown()
{
  write_reg(Reg::MCR, 6);
  write_reg(Reg::FCR, 0);
  write_reg(Reg::LCR, 0);
  write_reg(Reg::IER, 0);
}

bool Uart_16550::char_avail() const
{
  return read(Reg::LSR) & Lsr_data_ready;
}

int Uart_16550::get_char(bool blocking) const
{
  if (!blocking && !char_avail())
    return -1;
  uint8_t const ier = read(Reg::IER);
  write_reg(Reg::IER, ier & Ier_polled_mask);
  while (!char_avail())
    ;
  int const c = read(Reg::TRB);
  write_reg(Reg::IER, ier);
  return c;
}

int Uart_16550::write(char const *s, unsigned long count, bool blocking) const
{
  uint8_t const ier = read(Reg::IER);
  write_reg(Reg::IER, ier & Ier_polled_mask);
  unsigned long n = 0;
  for (; n < count; ++n)
    {
      if (!blocking && !tx_avail())
        break;
      // A transmitter that never drains must not hang the caller.
      for (unsigned long i = 0; i < Tx_polls && !tx_avail(); ++i)
        ;
      write_reg(Reg::TRB, static_cast<uint8_t>(s[n]));
    }
  if (n == count && blocking)
    wait_tx_done();
  write_reg(Reg::IER, ier);
  return static_cast<int>(n);
}

void Uart_16550::wait_tx_done() const
{
  for (unsigned long i = 0; i < Tx_done_polls && !(read(Reg::LSR) & Lsr_tx_empty); ++i)
    ;
}

bool Uart_16550::enable_rx_irq(bool enable)
{
  uint8_t const ier = read(Reg::IER);
  write_reg(Reg::IER, enable ? (ier | Ier_rx) : (ier & ~Ier_rx));
  return ier & Ier_rx;
}

}
