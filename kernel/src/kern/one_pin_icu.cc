#include "one_pin_icu.h"

#include "icu.h"
#include "irq.h"
#include "item_cap.h"
#include "kobject_helper.h"
#include "proc.h"
#include "qk/icu_proto.h"
#include "qk/utcb.h"

qk_msgtag_t One_pin_icu::icu_op(Mword rights, qk_msgtag_t tag, Qk::Utcb *utcb, Qk::Utcb *out)
{
  if (!tag.words())
    return error_tag(Qk::QK_EMSGTOOSHORT);

  Qk::Icu_msg const m(static_cast<Qk::Utcb const *>(utcb));
  Mword const op = m.op();
  bool const ctl = rights & Qk::Cap_right_ctl;
  if (op == Qk::Icu_unmask || op == Qk::Icu_mask)
    {
      // Changing the line's state is for the controller's holder.
      if (tag.words() >= 2 && m.irq() == 0 && ctl)
        mask_pin(op == Qk::Icu_unmask);
      return Then_receive;
    }
  if (Qk::Err const e = Icu_base::check_request(tag, op))
    return error_tag(e);

  switch (op)
    {
    case Qk::Icu_bind:
    case Qk::Icu_unbind:
      {
        Item_cap const c(tag, utcb);
        if (c.status() == Item_cap::Missing || c.is_void())
          return error_tag(Qk::QK_EINVAL);
        if (c.status() == Item_cap::Not_object)
          return ipc_error(utcb, Qk::Ipc_send_overflow);
        Irq *const irq = c.object<Irq>();
        if (!irq)
          return error_tag(Qk::QK_EINVAL);
        if (op == Qk::Icu_bind)
          return bind(m.irq(), irq, c.rights());
        if (!ctl)
          return error_tag(Qk::QK_EPERM);
        if (m.irq() == 0)
          detach();
        return qk_msgtag_t();
      }
    case Qk::Icu_info:
      {
        Qk::Icu_msg const r(out);
        r.features() = 0;
        r.nr_irqs() = 1;
        r.nr_msis() = 0;
        return qk_msgtag_t(0, 3, 0, 0);
      }
    case Qk::Icu_msi_info:
      return error_tag(Qk::QK_ENOSYS);
    default:
      if (m.irq() != 0)
        return error_tag(Qk::QK_EINVAL);
      if (!ctl)
        return error_tag(Qk::QK_EPERM);
      set_pin_mode();
      return qk_msgtag_t();
    }
}

bool One_pin_icu::cas_pin(Irq_base *from, Irq_base *to)
{
  return __atomic_compare_exchange_n(&_pin0, &from, to, false, __ATOMIC_ACQ_REL,
                                     __ATOMIC_ACQUIRE);
}

qk_msgtag_t One_pin_icu::bind(Mword pin, Irq *irq, Mword irq_rights)
{
  if (!(irq_rights & Qk::Cap_right_w))
    return error_tag(Qk::QK_EPERM);

  Proc::Status const s = irq->irq_lock.lock_save();
  Qk::Err r = Qk::QK_EOK;
  // A pin that cannot take the object leaves it where it is.
  if (pin != 0 || (pin_irq() && pin_irq() != irq))
    r = Qk::QK_EINVAL;
  else
    {
      irq->chip()->unbind(irq);
      irq->set_chip(this, 0);
      irq->switch_mode(is_edge_triggered(0));
      if (irq->unmasked())
        Irq_chip_virt::unmask(0);
      else
        Irq_chip_virt::mask(0);
      if (!cas_pin(nullptr, irq))
        {
          irq->chip()->unbind(irq);
          r = Qk::QK_EINVAL;
        }
    }
  irq->irq_lock.unlock_restore(s);
  return error_tag(r);
}

void One_pin_icu::detach()
{
  Proc::Status const s = Proc::cli_save();
  if (Irq_base *const o = pin_irq())
    o->chip()->unbind(o);
  Proc::sti_restore(s);
}

void One_pin_icu::unbind(Irq_base *irq)
{
  if (irq->chip() == this && irq->pin() == 0 && pin_irq() == irq && cas_pin(irq, nullptr))
    irq->set_chip(Irq_chip_soft::sw_chip(), 0);
}

void One_pin_icu::mask_pin(bool unmask)
{
  Irq *const o = static_cast<Irq *>(pin_irq());
  if (!o || !o->cas_unmasked(unmask))
    return;
  if (unmask)
    Irq_chip_virt::unmask(0);
  else
    Irq_chip_virt::mask(0);
}

void One_pin_icu::set_pin_mode()
{
  Irq *const irq = static_cast<Irq *>(pin_irq());
  if (!irq)
    return;
  Proc::Status const s = irq->irq_lock.lock_save();
  if (irq->chip() == this && irq->pin() == 0)
    irq->switch_mode(is_edge_triggered(0));
  irq->irq_lock.unlock_restore(s);
}
