#pragma once
// The control side of IPC gates and IRQ objects: binding to a thread with a
// label, the gate's label, and the IRQ's trigger.

#include <stdint.h>

#include "qk/kobject_proto.h"
#include "qk_caps.h"
#include "qk_ipc.h"

namespace Qk {

// Binds the gate or IRQ in `obj` to the thread in `thread` with `label`.
[[nodiscard]] inline int bind_thread(uint32_t obj, uint32_t thread, uint32_t label)
{
  Utcb *u = utcb();
  Kobject_msg const m(u);
  m.op() = Kobject_bind;
  m.label() = label;
  set_map_item(u, 2, Qk_fpage::obj(thread, 0, Qk_fpage::RWX));
  return result(call(obj, qk_msgtag_t(Proto_kobject, 2, 1, 0)));
}

// The gate's label into *label; answers 0 or the error number.
[[nodiscard]] inline int gate_info(uint32_t gate, uint32_t *label)
{
  Kobject_msg const m(utcb());
  m.op() = Gate_info;
  int r = result(call(gate, qk_msgtag_t(Proto_kobject, 1, 0, 0)));
  *label = m.reply_label();
  return r;
}

// Fires a software IRQ as if its interrupt had arrived.
[[nodiscard]] inline int irq_trigger(uint32_t irq)
{ return send_result(send(irq, qk_msgtag_t(Proto_irq, 0, 0, 0))); }

} // namespace Qk
