#pragma once
// An interrupt controller with one pin, pin 0, and no hardware behind it:
// the scheduler's CPU-online line and the log object's input line. It
// answers the interrupt-controller protocol for that pin; a program binds
// an IRQ object there and the owner hits it.

#include "irq_chip_soft.h"
#include "qk/msgtag.h"
#include "types.h"

class Irq;
namespace Qk { struct Utcb; }

class One_pin_icu : public Irq_chip_virt
{
public:
  // The interrupt-controller protocol with the invoked capability's
  // rights; reply words go to out. A refused item leaves its IPC error in
  // utcb.
  [[nodiscard]] qk_msgtag_t icu_op(Mword rights, qk_msgtag_t tag, Qk::Utcb *utcb,
                                   Qk::Utcb *out);

  // The IRQ object at pin 0, or null, and the slot that holds it.
  [[nodiscard]] Irq_base *pin_irq() const { return __atomic_load_n(&_pin0, __ATOMIC_ACQUIRE); }
  [[nodiscard]] Irq_base *const *pin_slot() const { return &_pin0; }

  // Detaches irq when it is the one at pin 0.
  void unbind(Irq_base *irq) override;

private:
  [[nodiscard]] qk_msgtag_t bind(Mword pin, Irq *irq, Mword irq_rights);
  void detach();
  void mask_pin(bool unmask);
  void set_pin_mode();
  [[nodiscard]] bool cas_pin(Irq_base *from, Irq_base *to);

  Irq_base *_pin0 = nullptr;
};
