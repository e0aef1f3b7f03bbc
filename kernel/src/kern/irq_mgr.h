#pragma once
// The IRQ manager: maps the global interrupt numbers that user level names
// to a chip and a pin.

#include "irq_chip.h"
#include "types.h"

class Irq_mgr
{
public:
  struct Chip_pin
  {
    Irq_chip *chip;
    Mword pin;
  };

  // The global pin number of irq.
  [[nodiscard]] virtual Mword map_irq(Mword irq) const = 0;
  [[nodiscard]] virtual Chip_pin chip_pin(Mword irq) const = 0;
  [[nodiscard]] virtual unsigned nr_irqs() const = 0;
  [[nodiscard]] virtual unsigned nr_msis() const = 0;
  // A message address for an MSI, else a negative error.
  [[nodiscard]] virtual Signed64 msg(Mword irq) const = 0;
  virtual void set_cpu(Mword irq, unsigned cpu) const = 0;
  // Per-CPU set-up of the controllers.
  virtual void init_cpu(unsigned cpu) = 0;
  virtual ~Irq_mgr() = default;

  // The board's manager; null until the interrupt controllers are set up.
  static Irq_mgr *irq_mgr;
};
