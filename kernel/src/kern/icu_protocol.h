#pragma once
// The interrupt-controller protocol as every controller answers it: the
// board's (Icu) and the one-pin lines of the scheduler and the log object
// (One_pin_icu). This part checks the message, the item and the rights in
// the protocol's order; the controller carries the operations out.

#include "qk/err.h"
#include "qk/msgtag.h"
#include "types.h"

class Irq;
namespace Qk { struct Utcb; }

class Icu_protocol
{
public:
  // Whether a request of operation op (ops 0-3 and 6) carries the words
  // and the item it needs: QK_EOK, QK_ENOSYS for an operation outside the
  // protocol, QK_EMSGTOOSHORT for too short or too long.
  [[nodiscard]] static Qk::Err check_request(qk_msgtag_t tag, Mword op);

  // A request with the invoked capability's rights; reply words go to
  // out. A refused item leaves its IPC error in in.
  [[nodiscard]] qk_msgtag_t icu_op(Mword rights, qk_msgtag_t tag, Qk::Utcb *in, Qk::Utcb *out);

protected:
  ~Icu_protocol() = default;

  // Operations on interrupt number nr; mask and unmask have no answer.
  virtual void mask_irq(Mword nr, bool unmask) = 0;
  [[nodiscard]] virtual qk_msgtag_t bind_irq(Mword nr, Irq *irq) = 0;
  [[nodiscard]] virtual qk_msgtag_t unbind_irq(Mword nr) = 0;
  // The info reply: the number of IRQs and of MSIs.
  virtual void info(Mword *nr_irqs, Mword *nr_msis) = 0;
  [[nodiscard]] virtual qk_msgtag_t msi_info(Qk::Utcb const *in, Qk::Utcb *out) = 0;
  // A number that no set mode can name, checked before the rights.
  [[nodiscard]] virtual bool mode_pin_invalid(Mword nr) const { (void)nr; return false; }
  [[nodiscard]] virtual qk_msgtag_t set_irq_mode(Mword nr, Mword mode) = 0;
};
