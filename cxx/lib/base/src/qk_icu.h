#pragma once
// The interrupt-controller protocol: attach IRQ objects to interrupt
// numbers and learn the controller's size. The interrupt-controller object,
// the scheduler and the log object all answer it.

#include <stdint.h>

#include "qk_caps.h"
#include "qk_ipc.h"

namespace Qk {

enum Icu_op : uint32_t
{
  Icu_bind = 0,
  Icu_unbind = 1,
  Icu_info = 2,
  Icu_msi_info = 3,
  Icu_unmask = 4,
  Icu_mask = 5,
  Icu_set_mode = 6,
};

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
  Utcb *u = utcb();
  u->mr[0] = Icu_info;
  Invoke_result r = call(icu, qk_msgtag_t(Proto_irq, 1, 0, 0));
  int res = result(r);
  if (res < 0)
    return res;
  if (r.tag.words() != 3)
    return -QK_EMSGTOOSHORT;
  *info = { u->mr[0], u->mr[1], u->mr[2] };
  return res;
}

// Binds or unbinds (op) the IRQ object in `irq` at interrupt number `nr`.
[[nodiscard]] inline int icu_attach_op(uint32_t icu, Icu_op op, uint32_t nr, uint32_t irq)
{
  Utcb *u = utcb();
  u->mr[0] = op;
  u->mr[1] = nr;
  set_map_item(u, 2, Qk_fpage::obj(irq, 0, Qk_fpage::RWX));
  return result(call(icu, qk_msgtag_t(Proto_irq, 2, 1, 0)));
}

[[nodiscard]] inline int icu_bind(uint32_t icu, uint32_t nr, uint32_t irq)
{ return icu_attach_op(icu, Icu_bind, nr, irq); }

[[nodiscard]] inline int icu_unbind(uint32_t icu, uint32_t nr, uint32_t irq)
{ return icu_attach_op(icu, Icu_unbind, nr, irq); }

[[nodiscard]] inline int icu_msi_info(uint32_t icu, uint32_t msi, uint64_t source)
{
  Utcb *u = utcb();
  u->mr[0] = Icu_msi_info;
  u->mr[1] = msi;
  u->mr[2] = static_cast<uint32_t>(source);
  u->mr[3] = static_cast<uint32_t>(source >> 32);
  return result(call(icu, qk_msgtag_t(Proto_irq, 4, 0, 0)));
}

} // namespace Qk
