#pragma once
// The software chip: where an IRQ object without a hardware pin points.
// Nothing on it can fire; only invocations trigger such an object.

#include "irq_chip.h"

// A chip without hardware: every pin operation does nothing.
class Irq_chip_virt : public Irq_chip
{
public:
  void mask(Mword) override {}
  void unmask(Mword) override {}
  void ack(Mword) override {}
  void mask_and_ack(Mword) override {}
  int set_mode(Mword, Mode) override { return 0; }
  [[nodiscard]] bool is_edge_triggered(Mword) const override { return true; }
  void set_cpu(Mword, unsigned) override {}
};

class Irq_chip_soft final : public Irq_chip_virt
{
public:
  // Builds the one instance (early static construction).
  static void init();
  [[nodiscard]] static Irq_chip_soft *sw_chip();

  [[nodiscard]] char const *chip_type() const override { return "Soft"; }
};
