/*
 * Wraps kernel invocations for callers that keep capability selectors with the slot number above
 * the low 12 bits. The bare number is taken by shifting right by 12, so 0x3000 names slot 3.
 */
#include "kernel_calls.h"

#include "qk/kobject_proto.h"
#include "qk_caps.h"
#include "qk_factory.h"
#include "qk_gate.h"
#include "qk_task.h"
#include "qk_thread.h"

namespace Kado::Kcall {

using namespace Qk;

long create_gate(uint32_t sel, uint32_t label)
{ return Qk::create_gate(Cap_factory, sel >> 12, Cap_own_thread, label); }

long cap_valid(uint32_t sel)
{ return task_cap_valid(Cap_own_task, sel >> 12); }

long copy_cap(uint32_t from, uint32_t to)
{
  // The target keeps its slot bits in place while its low 12 bits are replaced, so flags passed in
  // `to` have no effect.
  return task_map(Cap_own_task, Cap_own_task, Qk_fpage::obj(from >> 12, 0, 0xf),
                  (to & ~0xfffu) | 0xe8);
}

long unmap_cap(uint32_t sel)
{ return task_unmap(Cap_own_task, Qk_fpage::obj(sel >> 12, 0, Qk_fpage::RWX), Unmap_own); }

long gate_dec_refcnt(uint32_t sel)
{
  Kobject_msg<Utcb> const m(utcb());
  m.op() = Kobject_dec_refcnt;
  m.amount() = 1;
  return result(call(sel >> 12, qk_msgtag_t(Proto_kobject, 2, 0, 0)));
}

long create_irq(uint32_t sel)
{ return Qk::create_irq(Cap_factory, sel >> 12); }

long bind_irq(uint32_t sel, uint32_t label)
{
  Utcb *u = utcb();
  Kobject_msg<Utcb> const m(u);
  m.op() = Kobject_bind;
  m.label() = label;
  // The IRQ needs only the use right on the thread.
  set_map_item(u, 2, Qk_fpage::obj(Cap_own_thread, 0, Qk_fpage::R));
  // Two message words and one item: the item starts at word 2, right behind the operation and the
  // label.
  return result(call(sel >> 12, qk_msgtag_t(Proto_kobject, 2, 1, 0)));
}

long register_del_irq(uint32_t sel)
{ return thread_register_del_irq(Cap_own_thread, sel >> 12); }

}
