#pragma once
// Polled driver of the 16550 register layout (the Raspberry Pi's mini UART).

#include "uart_base.h"

namespace Qk {

class Uart_16550 final : public Uart
{
public:
  // `base_rate`: the divisor clock (divisor = base_rate / baud; 0 leaves the
  // rate as it is); the bits are ORed into IER, MCR and FCR at start-up.
  explicit Uart_16550(unsigned long base_rate, uint8_t init_flags = 0,
                      uint8_t ier_bits = 0, uint8_t mcr_bits = 0,
                      uint8_t fcr_bits = 0)
  : _base_rate(base_rate), _init_flags(init_flags), _mcr_bits(mcr_bits),
    _ier_bits(ier_bits), _fcr_bits(fcr_bits)
  {}

  bool startup(Io_register_block const *regs) override;
  void shutdown() override;
  [[nodiscard]] bool change_mode(unsigned mode, unsigned baud) override;
  [[nodiscard]] int get_char(bool blocking = true) const override;
  [[nodiscard]] bool char_avail() const override;
  int write(char const *s, unsigned long count, bool blocking = true) const override;
  bool enable_rx_irq(bool enable) override;

private:
  // Register indices, 8-bit registers.
  enum class Reg : unsigned long
  {
    TRB = 0, // transmit / receive buffer
    DLL = 0, // divisor low byte (LCR.DLAB set)
    IER = 1, // interrupt enable
    DLH = 1, // divisor high byte (LCR.DLAB set)
    IIR = 2, // interrupt identification (read)
    FCR = 2, // FIFO control (write)
    LCR = 3, // line control
    MCR = 4, // modem control
    LSR = 5, // line status
    MSR = 6, // modem status
    SPR = 7, // scratch pad
  };

  static constexpr uint8_t Lsr_data_ready = 1u << 0;
  static constexpr uint8_t Lsr_thr_empty = 1u << 5;
  static constexpr uint8_t Lsr_tx_empty = 1u << 6;
  static constexpr uint8_t Lcr_dlab = 0x80;
  static constexpr uint8_t Lcr_8n1 = 3;
  static constexpr uint8_t Mcr_dtr_rts = 3;
  static constexpr uint8_t Fcr_enable = 1;
  static constexpr uint8_t Ier_rx = 1u << 0;
  // IER bits kept while polling: the four standard interrupts are off.
  static constexpr uint8_t Ier_polled_mask = 0xf0;

  // Poll bounds of this build.
#ifdef QK_UART_KERNEL
  static constexpr unsigned long Rx_drain_polls = 4999999;
  static constexpr unsigned long Tx_polls = 3000000;
  static constexpr unsigned long Tx_done_polls = 5000000;
#else
  static constexpr unsigned long Rx_drain_polls = 5000001;
  static constexpr unsigned long Tx_polls = 3000001;
  static constexpr unsigned long Tx_done_polls = 5000001;
#endif

  [[nodiscard]] uint8_t read(Reg r) const
  { return _regs->read<uint8_t>(static_cast<unsigned long>(r)); }
  void write_reg(Reg r, uint8_t v) const
  { _regs->write<uint8_t>(static_cast<unsigned long>(r), v); }

  [[nodiscard]] bool tx_avail() const { return read(Reg::LSR) & Lsr_thr_empty; }
  void wait_tx_done() const;

  unsigned long _base_rate;
  uint8_t _init_flags;
  uint8_t _mcr_bits;
  uint8_t _ier_bits;
  uint8_t _fcr_bits;
};

}
