/*
 * Decodes a controller request, checks it and calls the virtual operation that the concrete
 * controller implements. icu_op() deals with mask and unmask first because they have no answer,
 * then lets check_request() judge the length of the others before any argument is used.
 */
#include "icu_protocol.h"

#include "irq.h"
#include "item_cap.h"
#include "kobject_helper.h"
#include "qk/icu_proto.h"
#include "qk/utcb.h"

Qk::Err Icu_protocol::check_request(qk_msgtag_t tag, Mword op)
{
  // A need of zero words marks an operation outside the protocol.
  unsigned const need = Qk::icu_request_words(op);
  if (!need || op == Qk::Icu_unmask || op == Qk::Icu_mask)
    return Qk::QK_ENOSYS;
  unsigned const words = tag.words();
  unsigned const items = tag.items();
  if (words < need || (Qk::icu_request_has_item(op) && !items) || words + items > Qk::Utcb_mrs)
    return Qk::QK_EMSGTOOSHORT;
  return Qk::QK_EOK;
}

qk_msgtag_t Icu_protocol::icu_op(Mword rights, qk_msgtag_t tag, Qk::Utcb *in, Qk::Utcb *out)
{
  unsigned const words = tag.words();
  if (!words)
    return error_tag(Qk::QK_EMSGTOOSHORT);

  Qk::Icu_msg const m(static_cast<Qk::Utcb const *>(in));
  Mword const op = m.op();
  // Operations that change a pin or the board are for the controller's
  // holder; info and bind stay open.
  bool const ctl = rights & Qk::Cap_right_ctl;
  if (op == Qk::Icu_unmask || op == Qk::Icu_mask)
    {
      // A short message or a missing right is dropped silently, as there is no reply to carry an
      // error.
      if (words >= 2 && ctl)
        mask_irq(m.irq(), op == Qk::Icu_unmask);
      return Then_receive;
    }
  if (Qk::Err const e = check_request(tag, op))
    return error_tag(e);

  switch (op)
    {
    case Qk::Icu_bind:
    case Qk::Icu_unbind:
      {
        Item_cap const c(tag, in);
        qk_msgtag_t answer;
        Irq *const irq = c.checked<Irq>(in, &answer);
        if (!irq)
          return answer;
        if (op == Qk::Icu_bind)
          {
            // Binding asks for the write right on the IRQ capability, not for control of the
            // controller.
            if (!c.has_rights(Qk::Cap_right_w))
              return error_tag(Qk::QK_EPERM);
            return bind_irq(m.irq(), irq);
          }
        // Unbinding goes by the number alone, yet the message must still carry a valid IRQ
        // capability.
        if (!ctl)
          return error_tag(Qk::QK_EPERM);
        return unbind_irq(m.irq());
      }
    case Qk::Icu_info:
      {
        Qk::Icu_msg const r(out);
        Mword nr_irqs, nr_msis;
        info(&nr_irqs, &nr_msis);
        r.nr_irqs() = nr_irqs;
        r.nr_msis() = nr_msis;
        r.features() = nr_msis ? Qk::Icu_features_msi : 0;
        return qk_msgtag_t(0, 3, 0, 0);
      }
    case Qk::Icu_msi_info:
      return msi_info(in, out);
    default:
      // A number that can never be set gives QK_EINVAL even to a caller without the control right.
      if (mode_pin_invalid(m.irq()))
        return error_tag(Qk::QK_EINVAL);
      if (!ctl)
        return error_tag(Qk::QK_EPERM);
      return set_irq_mode(m.irq(), m.mode());
    }
}
