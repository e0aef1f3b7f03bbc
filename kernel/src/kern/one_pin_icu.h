#pragma once
// An interrupt controller with one pin, pin 0, and no hardware behind it:
// the scheduler's CPU-online line and the log object's input line. It
// answers the interrupt-controller protocol for that pin; a program binds
// an IRQ object there and the owner hits it.

#include "icu_protocol.h"
#include "irq_chip_soft.h"
#include "qk/msgtag.h"
#include "types.h"

class Irq;

class One_pin_icu : public Irq_chip_virt, public Icu_protocol
{
public:
  // The IRQ object at pin 0, or null, and the slot that holds it.
  [[nodiscard]] Irq_base *pin_irq() const { return __atomic_load_n(&_pin0, __ATOMIC_ACQUIRE); }
  [[nodiscard]] Irq_base *const *pin_slot() const { return &_pin0; }

  // Detaches irq when it is the one at pin 0.
  void unbind(Irq_base *irq) override;

private:
  void mask_irq(Mword nr, bool unmask) override;
  [[nodiscard]] qk_msgtag_t bind_irq(Mword nr, Irq *irq) override;
  [[nodiscard]] qk_msgtag_t unbind_irq(Mword nr) override;
  void info(Mword *nr_irqs, Mword *nr_msis) override;
  [[nodiscard]] qk_msgtag_t msi_info(Qk::Utcb const *in, Qk::Utcb *out) override;
  [[nodiscard]] bool mode_pin_invalid(Mword nr) const override { return nr != 0; }
  [[nodiscard]] qk_msgtag_t set_irq_mode(Mword nr, Mword mode) override;
  [[nodiscard]] bool cas_pin(Irq_base *from, Irq_base *to);

  Irq_base *_pin0 = nullptr;
};
