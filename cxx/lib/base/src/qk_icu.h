#pragma once
// The interrupt-controller protocol: attach IRQ objects to interrupt
// numbers and learn the controller's size. The interrupt-controller object,
// the scheduler and the log object all answer it.

#include <stdint.h>

#include "qk/icu_proto.h"
#include "qk_caps.h"
#include "qk_ipc.h"

namespace Qk {

struct Icu_properties
{
  uint32_t features;  // bit 31: MSIs supported
  uint32_t nr_irqs;
  uint32_t nr_msis;
};

// Answers 0 with the three words in *info, or the error number; a reply
// with other than three words answers -1001.
[[nodiscard]] inline int icu_info(uint32_t icu, Icu_properties *info)
{
  Icu_msg const m(utcb());
  m.op() = Icu_info;
  Invoke_result r = call(icu, qk_msgtag_t(Proto_irq, 1, 0, 0));
  int res = result(r);
  if (res < 0)
    return res;
  if (r.tag.words() != 3)
    return -QK_EMSGTOOSHORT;
  *info = { m.features(), m.nr_irqs(), m.nr_msis() };
  return res;
}

// Binds or unbinds (op) the IRQ object in `irq` at interrupt number `nr`.
[[nodiscard]] inline int icu_attach_op(uint32_t icu, Icu_op op, uint32_t nr, uint32_t irq)
{
  Utcb *u = utcb();
  Icu_msg const m(u);
  m.op() = op;
  m.irq() = nr;
  set_map_item(u, 2, Qk_fpage::obj(irq, 0, Qk_fpage::RWX));
  return result(call(icu, qk_msgtag_t(Proto_irq, 2, 1, 0)));
}

[[nodiscard]] inline int icu_bind(uint32_t icu, uint32_t nr, uint32_t irq)
{ return icu_attach_op(icu, Icu_bind, nr, irq); }

[[nodiscard]] inline int icu_unbind(uint32_t icu, uint32_t nr, uint32_t irq)
{ return icu_attach_op(icu, Icu_unbind, nr, irq); }

[[nodiscard]] inline int icu_msi_info(uint32_t icu, uint32_t msi, uint64_t source)
{
  Icu_msg const m(utcb());
  m.op() = Icu_msi_info;
  m.msi() = msi;
  m.source_lo() = static_cast<uint32_t>(source);
  m.source_hi() = static_cast<uint32_t>(source >> 32);
  return result(call(icu, qk_msgtag_t(Proto_irq, 4, 0, 0)));
}

} // namespace Qk
