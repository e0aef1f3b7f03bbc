#pragma once
// The per-core local interrupt controller: each core's timer interrupt,
// its four mailboxes and the peripheral line; and the per-core dispatch
// that the IRQ and FIQ vectors enter.

#include <io_register_block.h>

#include "types.h"

class Local_intc final
{
public:
  static constexpr Address Phys_base = 0x40000000;
  static constexpr size_t Size = 0x100;
  static constexpr unsigned Nr_cores = 4;

  enum class Reg : unsigned
  {
    Control = 0x00,          // counter source and increment
    Prescaler = 0x08,        // core-timer prescaler
    Timer_irq_ctl = 0x40,    // + 4 * core: which timers interrupt the core
    Mailbox_irq_ctl = 0x50,  // + 4 * core: which mailboxes interrupt the core
    Irq_source = 0x60,       // + 4 * core: pending sources of the core
    Mailbox_set = 0x80,      // + 16 * core + 4 * m: write 1 bits to set
    Mailbox_clear = 0xc0,    // + 16 * core + 4 * m: read, write 1 bits to clear
  };

  // Interrupt-source bits, and the timer/mailbox control bits they match.
  enum : Mword
  {
    Src_virt_timer = 1u << 3,
    Src_mailbox0 = 1u << 4,
    Src_peripheral = 1u << 8,
    Ctl_mailbox0 = 1u << 0,
  };

  // Mailbox-0 messages between the CPUs.
  enum Ipi_msg : unsigned
  {
    Ipi_cpu_call = 0,
    Ipi_request = 1,
    Ipi_debugger_stop = 2,
    Ipi_tick_work = 3,
  };

  static constexpr unsigned Start_mailbox = 3;
  static constexpr Mword Prescaler_1_to_1 = 0x80000000;

  explicit Local_intc(Qk::Io_register_block const &regs) : _regs(regs) {}

  // Builds the instance (once), maps and resets the controller.
  static void init();
  // The instance; null before init.
  [[nodiscard]] static Local_intc *intc();

  void reset();

  // The calling core's virtual-timer interrupt; enabling re-arms the timer.
  static void enable_timer_irq();
  static void disable_timer_irq();
  void enable_timer_irq(unsigned core) const;
  void disable_timer_irq(unsigned core) const;
  void enable_mailbox0_irq(unsigned core) const;

  // Starts a parked core at the physical address `entry`.
  void send_start(unsigned core, Address entry) const;
  // Posts message `msg` in mailbox 0 of `core`.
  void send_ipi(unsigned core, Ipi_msg msg) const;

  [[nodiscard]] Mword irq_source(unsigned core) const
  { return read(Reg::Irq_source, 4 * core); }
  // The highest pending mailbox-0 message of `core`, cleared; -1 if none.
  [[nodiscard]] int take_ipi(unsigned core) const;

  // Serves one pending source of `core` (logical CPU `cpu`), mailbox
  // messages first, then the timer, then the peripherals; false when none
  // was pending.
  [[nodiscard]] bool handle_irqs(unsigned core, unsigned cpu) const;
  // Serves the calling core until nothing is pending, from the interrupt
  // vectors.
  static void handle_irqs();

private:
  [[nodiscard]] Mword read(Reg r, unsigned off) const { return _regs.read32(unsigned(r) + off); }
  void write(Reg r, unsigned off, Mword v) const { _regs.write32(unsigned(r) + off, v); }

  Qk::Io_register_block const &_regs;
};
