#pragma once
// The ARM interrupt controller of the board: 96 level-sensitive pins in
// three banks (pending 1, pending 2, basic), and the board's IRQ manager
// around it.

#include <io_register_block.h>

#include "irq_chip.h"
#include "irq_mgr.h"

class Irq_chip_rpi final : public Irq_chip_gen
{
public:
  static constexpr Address Phys_base = 0x3f00b200;
  static constexpr size_t Size = 0x100;
  static constexpr unsigned Nr_pins = 96;

  enum class Reg : unsigned
  {
    Basic_pending = 0x00,   // bank 2 pins 0-7, bits 8/9 banks 0/1, shortcuts 10-20
    Pending_1 = 0x04,       // pins 0-31
    Pending_2 = 0x08,       // pins 32-63
    Enable_1 = 0x10,        // write 1: unmask (per bank: +4, +8)
    Disable_1 = 0x1c,       // write 1: mask (per bank: +4, +8)
  };

  explicit Irq_chip_rpi(Qk::Io_register_block const &regs);

  // Builds the board's manager, chip and local controller (once) and masks
  // every source.
  static void init();

  // Serves the pending pins of the board chip, highest first.
  static void handle_pending();
  // Serves this chip's pending pins. A pin without an object is masked.
  void dispatch_pending();
  // The next pin to serve, or -1 when none is pending.
  [[nodiscard]] int pending_pin() const;

  void mask(Mword pin) override;
  void unmask(Mword pin) override;
  void ack(Mword) override {}
  void mask_and_ack(Mword pin) override { mask(pin); }
  int set_mode(Mword, Mode) override { return 0; }
  [[nodiscard]] bool is_edge_triggered(Mword) const override { return false; }
  void set_cpu(Mword, unsigned) override {}
  [[nodiscard]] char const *chip_type() const override { return "Raspberry Pi"; }

private:
  [[nodiscard]] Mword read(Reg r) const { return _regs.read32(unsigned(r)); }
  void write(Reg r, unsigned bank, Mword v) const { _regs.write32(unsigned(r) + 4 * bank, v); }

  Qk::Io_register_block const &_regs;
};

class Board_irq_mgr final : public Irq_mgr
{
public:
  explicit Board_irq_mgr(Address regs_base) : _regs(regs_base), _chip(_regs) {}

  [[nodiscard]] Mword map_irq(Mword irq) const override { return irq; }
  [[nodiscard]] Chip_pin chip_pin(Mword irq) const override
  { return { const_cast<Irq_chip_rpi *>(&_chip), irq }; }
  [[nodiscard]] unsigned nr_irqs() const override { return Irq_chip_rpi::Nr_pins; }
  [[nodiscard]] unsigned nr_msis() const override { return 0; }
  [[nodiscard]] Signed64 msg(Mword) const override { return -38; }
  void set_cpu(Mword irq, unsigned cpu) const override;
  void init_cpu(unsigned) override {}

  [[nodiscard]] Irq_chip_rpi *chip() { return &_chip; }

private:
  Qk::Io_register_block_mmio _regs;
  Irq_chip_rpi _chip;
};
