#pragma once
// The thread protocol (control, ex_regs, deletion IRQ) and the placement of
// a thread on a CPU through the scheduler.

#include <stdint.h>

#include "qk/scheduler_proto.h"
#include "qk/thread_proto.h"
#include "qk_caps.h"
#include "qk_ipc.h"

namespace Qk {

// Sets pager and exception handler (slots of the thread's task) and binds
// the thread to the task in `task` (a slot of the caller) with its UTCB at
// `utcb_addr`.
[[nodiscard]] inline int thread_control(uint32_t thread, uint32_t task, uint32_t utcb_addr,
                                        uint32_t pager, uint32_t handler)
{
  Utcb *u = utcb();
  Thread_msg const m(u);
  m.op() = Thread_control | Control_bind | Control_set_pager | Control_set_handler;
  m.pager() = pager << QK_CAP_SHIFT;
  m.handler() = handler << QK_CAP_SHIFT;
  m.mr(3) = 0;
  m.alien() = 0;
  m.utcb_addr() = utcb_addr;
  set_map_item(u, m.Control_words, Qk_fpage::obj(task, 0, Qk_fpage::RWX));
  return result(call(thread, qk_msgtag_t(Proto_thread, m.Control_words, 1, 0)));
}

// Sets the thread's ip and sp (~0u keeps one) and makes it ready; flags
// are the Ex_regs_* bits.
[[nodiscard]] inline int thread_ex_regs(uint32_t thread, uint32_t ip, uint32_t sp,
                                        uint32_t flags = 0)
{
  Thread_msg const m(utcb());
  m.op() = Thread_ex_regs | flags;
  m.ip() = ip;
  m.sp() = sp;
  return result(call(thread, qk_msgtag_t(Proto_thread, 3, 0, 0)));
}

// The IRQ in `irq` is triggered when the thread goes away.
[[nodiscard]] inline int thread_register_del_irq(uint32_t thread, uint32_t irq)
{
  Utcb *u = utcb();
  Thread_msg(u).op() = Thread_register_del_irq;
  set_map_item(u, 1, Qk_fpage::obj(irq, 0, Qk_fpage::RWX));
  return result(call(thread, qk_msgtag_t(Proto_thread, 1, 1, 0)));
}

// Puts the thread into vCPU mode with its vCPU state area (Qk::Vcpu_state)
// at `area`, inside its task's kernel-user memory.
[[nodiscard]] inline int thread_vcpu_control(uint32_t thread, uint32_t area)
{
  Thread_msg const m(utcb());
  m.op() = Thread_vcpu_control;
  m.vcpu_state() = area;
  return result(call(thread, qk_msgtag_t(Proto_thread, 2, 0, 0)));
}

// The calling thread continues its vCPU from its state area, after the
// `items` map items at MR1 onwards went into its vCPU user task. Answers
// only when that fails.
[[nodiscard]] inline int thread_vcpu_resume(unsigned items = 0)
{
  Thread_msg(utcb()).op() = Thread_vcpu_resume;
  return result(invoke(qk_msgtag_t(Proto_thread, 1, items, 0), QK_CAP_SELF | Op_call,
                       Timeouts_never));
}

// Places the thread on the CPUs of `cpu_bitmap` (CPU 0 is bit 0 unless the
// CPU set word says otherwise) with a priority and a time quantum in
// microseconds (0: the default).
[[nodiscard]] inline int run_thread(uint32_t scheduler, uint32_t thread, unsigned prio,
                                    uint32_t quantum_us = 0, uint32_t cpu_bitmap = 1,
                                    uint32_t set_word = cpu_set_word(0, 0))
{
  Utcb *u = utcb();
  Sched_msg const m(u);
  m.op() = Sched_run_thread;
  m.set_word() = set_word;
  m.set_bitmap() = cpu_bitmap;
  m.prio() = prio;
  m.quantum() = quantum_us;
  set_map_item(u, m.Run_thread_words, Qk_fpage::obj(thread, 0, Qk_fpage::RWX));
  return result(call(scheduler, qk_msgtag_t(Proto_scheduler, m.Run_thread_words, 1, 0)));
}

} // namespace Qk
