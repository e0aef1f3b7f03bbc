#pragma once
// The thread protocol (label Proto_thread): control (pager, exception
// handler, binding to a task), ex_regs, switch, statistics, vCPU resume
// and control, the deletion IRQ, relabelling senders, TPIDRURO.

#include <stdint.h>

#include "qk/proto.h"

namespace Qk {

// Operations in MR0 bits 0-15, their flags above.
enum Thread_op : uint32_t
{
  Thread_control = 0,
  Thread_ex_regs = 1,
  Thread_switch = 2,
  Thread_stats = 3,
  Thread_vcpu_resume = 4,
  Thread_register_del_irq = 5,
  Thread_modify_senders = 6,
  Thread_vcpu_control = 7,
  Thread_set_tpidruro = 0x10,
};

[[nodiscard]] constexpr uint32_t thread_op(uint32_t mr0) { return mr0 & 0xffff; }

// Control flags.
enum : uint32_t
{
  Control_set_pager = 0x10000,
  Control_bind = 0x200000,
  Control_alien = 0x400000,
  Control_set_handler = 0x1000000,
};

// vCPU control: the extended state area (not offered by this kernel).
inline constexpr uint32_t Vcpu_control_ext = 0x10000;

// ex_regs flags.
enum : uint32_t
{
  Ex_regs_cancel = 0x10000,
  Ex_regs_trigger_exception = 0x20000,
};

template<typename U>
class Thread_msg : public Msg_words<U>
{
public:
  using Msg_words<U>::Msg_words;
  using Msg_words<U>::mr;

  // Control: pager and handler selectors, the alien flag word, the UTCB
  // address of a binding (the task in the item after MR5).
  [[nodiscard]] constexpr auto &pager() const { return mr(1); }
  [[nodiscard]] constexpr auto &handler() const { return mr(2); }
  [[nodiscard]] constexpr auto &alien() const { return mr(4); }
  [[nodiscard]] constexpr auto &utcb_addr() const { return mr(5); }
  static constexpr unsigned Control_words = 6;
  // ex_regs: ip and sp (~0 keeps one).
  [[nodiscard]] constexpr auto &ip() const { return mr(1); }
  [[nodiscard]] constexpr auto &sp() const { return mr(2); }
  // vCPU control: the state area's user address; set_tpidruro: the value.
  [[nodiscard]] constexpr auto &vcpu_state() const { return mr(1); }
  [[nodiscard]] constexpr auto &tpidruro() const { return mr(1); }
  // Replies of switch (time left of the slice) and statistics (time
  // consumed), in microseconds.
  [[nodiscard]] constexpr auto &time_lo() const { return mr(0); }
  [[nodiscard]] constexpr auto &time_hi() const { return mr(1); }
};
template<typename U> Thread_msg(U *) -> Thread_msg<U>;

} // namespace Qk
