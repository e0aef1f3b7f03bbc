#pragma once
// The task protocol: map and unmap flexpages, test capability slots, add
// kernel-user memory.

#include <stdint.h>

#include "qk/task_proto.h"
#include "qk_caps.h"
#include "qk_ipc.h"

namespace Qk {

// Maps `fp` of the task in `src_task` into `task`; with the whole space as
// the window, `send_base` is where it lands (address or slot << 12, with
// the capability attribute bits below).
[[nodiscard]] inline int task_map(uint32_t task, uint32_t src_task, Qk_fpage fp,
                                  uint32_t send_base)
{
  Utcb *u = utcb();
  Task_msg const m(u);
  m.op() = Task_map;
  m.send_base() = send_base;
  m.map_fpage() = fp.raw;
  set_map_item(u, 3, Qk_fpage::obj(src_task, 0, Qk_fpage::RWX));
  return result(call(task, qk_msgtag_t(Proto_task, 3, 1, 0)));
}

[[nodiscard]] inline int task_unmap(uint32_t task, Qk_fpage fp, uint32_t mask)
{
  Task_msg const m(utcb());
  m.op() = Task_unmap;
  m.unmap_mask() = mask;
  m.mr(m.First_unmap_fpage) = fp.raw;
  return result(call(task, qk_msgtag_t(Proto_task, 3, 0, 0)));
}

// 1 when the task's slot holds a capability, 0 when it is empty.
[[nodiscard]] inline int task_cap_valid(uint32_t task, uint32_t slot)
{
  Task_msg const m(utcb());
  m.op() = Task_cap_test;
  m.selector() = slot << QK_CAP_SHIFT;
  return result(call(task, qk_msgtag_t(Proto_task, 2, 0, 0)));
}

[[nodiscard]] inline int task_add_ku_mem(uint32_t task, Qk_fpage area)
{
  Task_msg const m(utcb());
  m.op() = Task_add_ku_mem;
  m.mr(m.First_ku_area) = area.raw;
  return result(call(task, qk_msgtag_t(Proto_task, 2, 0, 0)));
}

// Removes the capability in the calling task's `slot` and deletes its
// object where the capability allows it.
[[nodiscard]] inline int delete_cap(uint32_t slot)
{
  return task_unmap(Cap_own_task, Qk_fpage::obj(slot, 0, 0xf), Unmap_own | Unmap_delete);
}

} // namespace Qk
