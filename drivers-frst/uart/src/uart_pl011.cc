/*
 * Drives the chip by polling through the block that startup() stores, so that call comes first.
 * Both startup() and change_mode() move received characters into a small buffer before they write
 * line control, and get_char() empties that buffer before it reads the data register, which keeps
 * the characters in order.
 */
#include "uart_pl011.h"

namespace Qk {

bool Uart_pl011::startup(Io_register_block const *regs)
{
  Uart::startup(regs);
  write_reg(Reg::CR, Cr_enable_tx_rx);
  if (_freq)
    (void)set_rate(Startup_baud);
  hold_received();
  write_reg(Reg::LCRH, Lcrh_8bit);
  write_reg(Reg::IMSC, 0);
  wait_tx_done();
  return true;
}

bool Uart_pl011::set_rate(unsigned baud)
{
  if (baud == 0)
    return false;
  // The divisor in 1/64 steps: freq / (16 * baud) * 64.
  uint32_t const d = _freq * 4 / baud;
  // The low six bits are the fraction: 48 MHz at 115200 baud gives 1666, so 2 goes here and 26 to
  // the integer part. The chip takes both over only at the next line control write, which both
  // callers make afterwards.
  write_reg(Reg::FBRD, d & 0x3f);
  write_reg(Reg::IBRD, d >> 6);
  _rate = baud;
  return true;
}

bool Uart_pl011::change_mode(unsigned, unsigned baud)
{
  if (_freq && baud == 0)
    return false;
  uint32_t const cr = read(Reg::CR);
  write_reg(Reg::CR, 0);
  if (_freq && baud != Unchanged)
    (void)set_rate(baud);
  hold_received();
  write_reg(Reg::LCRH, Lcrh_8bit | Lcrh_fifo);
  write_reg(Reg::CR, cr);
  return true;
}

void Uart_pl011::shutdown()
{
  write_reg(Reg::IMSC, 0);
  write_reg(Reg::ICR, 0xffff);
  write_reg(Reg::CR, 0);
}

void Uart_pl011::hold_received()
{
  // The positions restart only when everything held has been read; otherwise new characters go
  // behind the unread ones.
  if (_held_next == _held_count)
    _held_next = _held_count = 0;
  while (_held_count < Held_max && rx_avail())
    {
      _held[_held_count++] = read(Reg::DR) & 0xff;
      write_reg(Reg::ECR, 0xff);
    }
}

bool Uart_pl011::char_avail() const
{
  return _held_next < _held_count || rx_avail();
}

int Uart_pl011::get_char(bool blocking) const
{
  if (_held_next < _held_count)
    return _held[_held_next++];
  if (!blocking && !rx_avail())
    return -1;
  while (!rx_avail())
    ;
  int const c = read(Reg::DR) & 0xff;
  write_reg(Reg::ECR, 0xff);
  return c;
}

int Uart_pl011::write(char const *s, unsigned long count, bool blocking) const
{
  unsigned long n = 0;
  for (; n < count; ++n)
    {
      if (!blocking && !tx_avail())
        break;
      // A transmitter that never drains must not hang the caller.
      for (unsigned long i = 0; i < Tx_polls && !tx_avail(); ++i)
        ;
      write_reg(Reg::DR, static_cast<unsigned char>(s[n]));
    }
  if (blocking)
    wait_tx_done();
  return static_cast<int>(n);
}

void Uart_pl011::wait_tx_done() const
{
  for (unsigned long i = 0; i < Tx_polls && (read(Reg::FR) & Fr_busy); ++i)
    ;
}

void Uart_pl011::irq_ack()
{
  write_reg(Reg::ICR, Imsc_rx);
}

bool Uart_pl011::enable_rx_irq(bool enable)
{
  // This mask leaves out the receive and receive-timeout bits, so a character already waiting
  // still interrupts once unmasked.
  write_reg(Reg::ICR, 0xffaf);
  write_reg(Reg::ECR, 0xff);
  uint32_t const imsc = read(Reg::IMSC);
  write_reg(Reg::IMSC, enable ? (imsc | Imsc_rx) : (imsc & ~Imsc_rx));
  return imsc & Imsc_rx;
}

}
