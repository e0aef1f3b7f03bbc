#pragma once
// The thread protocol (control, ex_regs, deletion IRQ) and the placement of
// a thread on a CPU through the scheduler.

#include <stdint.h>

#include "qk_caps.h"
#include "qk_ipc.h"

namespace Qk {

// Operations in MR0 bits 0-15, their flags above.
inline constexpr uint32_t Thread_control = 0;
inline constexpr uint32_t Thread_ex_regs = 1;
inline constexpr uint32_t Thread_register_del_irq = 5;

inline constexpr uint32_t Control_set_pager = 0x10000;
inline constexpr uint32_t Control_bind = 0x200000;
inline constexpr uint32_t Control_set_handler = 0x1000000;

// Sets pager and exception handler (slots of the thread's task) and binds
// the thread to the task in `task` (a slot of the caller) with its UTCB at
// `utcb_addr`.
[[nodiscard]] inline int thread_control(uint32_t thread, uint32_t task, uint32_t utcb_addr,
                                        uint32_t pager, uint32_t handler)
{
  Utcb *u = utcb();
  u->mr[0] = Thread_control | Control_bind | Control_set_pager | Control_set_handler;
  u->mr[1] = pager << QK_CAP_SHIFT;
  u->mr[2] = handler << QK_CAP_SHIFT;
  u->mr[3] = 0;
  u->mr[4] = 0;
  u->mr[5] = utcb_addr;
  set_map_item(u, 6, Qk_fpage::obj(task, 0, Qk_fpage::RWX));
  return result(call(thread, qk_msgtag_t(Proto_thread, 6, 1, 0)));
}

// Sets the thread's ip and sp (~0u keeps one) and makes it ready.
[[nodiscard]] inline int thread_ex_regs(uint32_t thread, uint32_t ip, uint32_t sp)
{
  Utcb *u = utcb();
  u->mr[0] = Thread_ex_regs;
  u->mr[1] = ip;
  u->mr[2] = sp;
  return result(call(thread, qk_msgtag_t(Proto_thread, 3, 0, 0)));
}

// The IRQ in `irq` is triggered when the thread goes away.
[[nodiscard]] inline int thread_register_del_irq(uint32_t thread, uint32_t irq)
{
  Utcb *u = utcb();
  u->mr[0] = Thread_register_del_irq;
  set_map_item(u, 1, Qk_fpage::obj(irq, 0, Qk_fpage::RWX));
  return result(call(thread, qk_msgtag_t(Proto_thread, 1, 1, 0)));
}

// Places the thread on the CPUs of `cpu_bitmap` (CPU 0 is bit 0 unless the
// CPU set word says otherwise) with a priority and a time quantum in
// microseconds (0: the default).
[[nodiscard]] inline int run_thread(uint32_t scheduler, uint32_t thread, unsigned prio,
                                    uint32_t quantum_us = 0, uint32_t cpu_bitmap = 1,
                                    uint32_t cpu_set_word = 0)
{
  Utcb *u = utcb();
  u->mr[0] = 1;
  u->mr[1] = cpu_set_word;
  u->mr[2] = cpu_bitmap;
  u->mr[3] = prio;
  u->mr[4] = quantum_us;
  set_map_item(u, 5, Qk_fpage::obj(thread, 0, Qk_fpage::RWX));
  return result(call(scheduler, qk_msgtag_t(Proto_scheduler, 5, 1, 0)));
}

} // namespace Qk
