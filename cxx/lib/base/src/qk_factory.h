#pragma once
// Creating kernel objects through a factory capability.

#include <stdint.h>

#include "qk/factory_proto.h"
#include "qk_caps.h"
#include "qk_ipc.h"

namespace Qk {

// Sends the request words already in MR0.. (MR0 the kind) and `items` typed
// items; the new capability goes to `slot`. Answers 0 or the error number.
[[nodiscard]] inline int factory_invoke(uint32_t factory, uint32_t slot, unsigned words,
                                        unsigned items)
{
  Utcb *u = utcb();
  u->bdr = buffer_descriptor(0, 0, 0);
  set_rcv_slot(u, 0, slot);
  return result(call(factory, qk_msgtag_t(Proto_factory, words, items, 0)));
}

[[nodiscard]] inline int create_with_arg(uint32_t factory, Factory_kind kind, uint32_t slot,
                                         uint32_t arg)
{
  Factory_msg const m(utcb());
  m.kind() = static_cast<uint32_t>(kind);
  m.arg_type() = Factory_arg_int;
  m.arg() = arg;
  return factory_invoke(factory, slot, m.Arg_words, 0);
}

// A factory whose quota is `limit` bytes, charged to `factory`.
[[nodiscard]] inline int create_factory(uint32_t factory, uint32_t slot, uint32_t limit)
{ return create_with_arg(factory, Kind_factory, slot, limit); }

// A task with its first kernel-user memory area (the UTCBs); 0 for none.
[[nodiscard]] inline int create_task(uint32_t factory, uint32_t slot, Qk_fpage utcb_area)
{ return create_with_arg(factory, Kind_task, slot, utcb_area.raw); }

[[nodiscard]] inline int create_thread(uint32_t factory, uint32_t slot)
{
  Factory_msg(utcb()).kind() = static_cast<uint32_t>(Kind_thread);
  return factory_invoke(factory, slot, 1, 0);
}

[[nodiscard]] inline int create_irq(uint32_t factory, uint32_t slot)
{
  Factory_msg(utcb()).kind() = static_cast<uint32_t>(Kind_irq_sender);
  return factory_invoke(factory, slot, 1, 0);
}

// An IPC gate, bound to the thread in `thread_slot` with `label`, or
// unbound (label 0) when `thread_slot` is 0.
[[nodiscard]] inline int create_gate(uint32_t factory, uint32_t slot, uint32_t thread_slot,
                                     uint32_t label)
{
  Utcb *u = utcb();
  Factory_msg const m(u);
  m.kind() = static_cast<uint32_t>(Kind_gate);
  m.arg_type() = Factory_arg_int;
  m.arg() = label;
  if (!thread_slot)
    return factory_invoke(factory, slot, m.Arg_words, 0);
  set_map_item(u, m.Arg_words, Qk_fpage::obj(thread_slot, 0, Qk_fpage::RWX));
  return factory_invoke(factory, slot, m.Arg_words, 1);
}

} // namespace Qk
