/*
 * Attaches at most one IRQ object to pin 0 and detaches, masks or switches the mode of the one
 * there. The pin is a single pointer that changes only through the compare-and-exchange in
 * cas_pin, so a change succeeds only if the pin still holds what the caller expects.
 */
#include "one_pin_icu.h"

#include "irq.h"
#include "kobject_helper.h"
#include "proc.h"
#include "qk/utcb.h"

bool One_pin_icu::cas_pin(Irq_base *from, Irq_base *to)
{
  return __atomic_compare_exchange_n(&_pin0, &from, to, false, __ATOMIC_ACQ_REL,
                                     __ATOMIC_ACQUIRE);
}

qk_msgtag_t One_pin_icu::bind_irq(Mword nr, Irq *irq)
{
  Proc::Status const s = irq->irq_lock.lock_save();
  Qk::Err r = Qk::QK_EOK;
  // A pin that cannot take the object leaves it where it is.
  if (nr != 0 || (pin_irq() && pin_irq() != irq))
    r = Qk::QK_EINVAL;
  else
    {
      // Leaving the old chip first also empties this pin when irq already sits here, so that the
      // exchange from null below can succeed.
      irq->chip()->unbind(irq);
      set_up(irq, 0);
      // The object is set up before it becomes visible at the pin. The exchange fails if another
      // bind filled the pin after the check above.
      if (!cas_pin(nullptr, irq))
        {
          irq->chip()->unbind(irq);
          r = Qk::QK_EINVAL;
        }
    }
  irq->irq_lock.unlock_restore(s);
  return error_tag(r);
}

qk_msgtag_t One_pin_icu::unbind_irq(Mword nr)
{
  if (nr != 0)
    return qk_msgtag_t();
  Proc::Status const s = Proc::cli_save();
  if (Irq_base *const o = pin_irq())
    o->chip()->unbind(o);
  Proc::sti_restore(s);
  return qk_msgtag_t();
}

void One_pin_icu::unbind(Irq_base *irq)
{
  // The exchange comes last, so the base class detaches the object only for the caller that
  // emptied the pin.
  if (irq->chip() == this && irq->pin() == 0 && pin_irq() == irq && cas_pin(irq, nullptr))
    Irq_chip::unbind(irq);
}

void One_pin_icu::mask_irq(Mword nr, bool unmask)
{
  Irq *const o = static_cast<Irq *>(pin_irq());
  if (nr != 0 || !o || !o->cas_unmasked(unmask))
    return;
  if (unmask)
    Irq_chip_virt::unmask(0);
  else
    Irq_chip_virt::mask(0);
}

void One_pin_icu::info(Mword *nr_irqs, Mword *nr_msis)
{
  *nr_irqs = 1;
  *nr_msis = 0;
}

qk_msgtag_t One_pin_icu::msi_info(Qk::Utcb const *, Qk::Utcb *)
{
  return error_tag(Qk::QK_ENOSYS);
}

// Pin 0 keeps its mode (edge); an object there switches to it again.
qk_msgtag_t One_pin_icu::set_irq_mode(Mword, Mword)
{
  if (Irq *const irq = static_cast<Irq *>(pin_irq()))
    {
      Proc::Status const s = irq->irq_lock.lock_save();
      // Looked at again under the lock, since the object may have moved to another chip after the
      // pin was read.
      if (irq->chip() == this && irq->pin() == 0)
        irq->switch_mode(is_edge_triggered(0));
      irq->irq_lock.unlock_restore(s);
    }
  return qk_msgtag_t();
}
