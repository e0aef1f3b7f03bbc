#pragma once
// The vCPU state area: 200 bytes in a task's kernel-user memory through
// which a thread in vCPU mode exchanges its registers, event flags and entry
// point with the kernel. The kernel writes it at every upcall and reads it
// when the thread resumes its vCPU.

#include <stddef.h>
#include <stdint.h>

namespace Qk {

// A register frame in the layout of the kernel's entry frame.
struct Vcpu_regs
{
  uint32_t pfa;    // fault address of a page fault
  uint32_t error;  // exception class in bits 26-31
  uint32_t r[13];
  uint32_t usp;
  uint32_t ulr;
  uint32_t klr;
  uint32_t pc;
  uint32_t psr;
};
static_assert(sizeof(Vcpu_regs) == 80);
static_assert(offsetof(Vcpu_regs, r) == 0x08);
static_assert(offsetof(Vcpu_regs, usp) == 0x3c);
static_assert(offsetof(Vcpu_regs, pc) == 0x48);
static_assert(offsetof(Vcpu_regs, psr) == 0x4c);

struct Vcpu_state
{
  // What vCPU control writes into the first word of a new area.
  static constexpr uint32_t Magic = 0x35;

  // Bits of flags and saved_flags.
  static constexpr uint16_t F_events = 0x1;       // messages and IRQs arrive as upcalls
  static constexpr uint16_t F_page_faults = 0x2;  // page faults arrive as upcalls
  static constexpr uint16_t F_exceptions = 0x4;   // exceptions arrive as upcalls
  static constexpr uint16_t F_user = 0x20;        // runs in the user task
  static constexpr uint16_t F_fpu = 0x80;         // the user task may use the FPU
  // What the user task always sends to the vCPU.
  static constexpr uint16_t F_user_events = F_events | F_page_faults | F_exceptions;

  // Bit of sticky: senders wait in the thread's sender list.
  static constexpr uint16_t S_senders_pending = 0x1;

  // The error word's class bits of a saved frame that a message or an IRQ
  // interrupted.
  static constexpr uint32_t Error_event = 0xfc000000;

  // The user-task selector: a capability selector (bits 0-3 and 11 clear)
  // names the task to take; the kernel then sets Sel_taken, so later resumes
  // keep it. Sel_drop in bits 0-3 drops the user task.
  static constexpr uint32_t Sel_flags = 0xf;
  static constexpr uint32_t Sel_self = 0x800;
  static constexpr uint32_t Sel_taken = 0x1;
  static constexpr uint32_t Sel_drop = 0x8;

  uint32_t magic;
  uint32_t reserved0[7];
  Vcpu_regs saved;          // the state an upcall interrupted, resumed from
  uint32_t user_tpidruro;   // TPIDRURO in the user task
  uint32_t reserved1;
  uint32_t ipc[13];         // r0-r12 of a message upcall: tag in ipc[0], label in ipc[4]
  uint16_t flags;
  uint16_t saved_flags;     // flags before the last upcall
  uint16_t sticky;
  uint16_t reserved2;
  uint32_t user_task;       // the user-task selector
  uint32_t entry_sp;
  uint32_t entry_ip;
  uint32_t sp;
  uint32_t own_tpidruro;    // TPIDRURO in the thread's own task
};
static_assert(sizeof(Vcpu_state) == 0xc8);
static_assert(offsetof(Vcpu_state, saved) == 0x20);
static_assert(offsetof(Vcpu_state, user_tpidruro) == 0x70);
static_assert(offsetof(Vcpu_state, ipc) == 0x78);
static_assert(offsetof(Vcpu_state, flags) == 0xac);
static_assert(offsetof(Vcpu_state, saved_flags) == 0xae);
static_assert(offsetof(Vcpu_state, sticky) == 0xb0);
static_assert(offsetof(Vcpu_state, user_task) == 0xb4);
static_assert(offsetof(Vcpu_state, entry_sp) == 0xb8);
static_assert(offsetof(Vcpu_state, entry_ip) == 0xbc);
static_assert(offsetof(Vcpu_state, sp) == 0xc0);
static_assert(offsetof(Vcpu_state, own_tpidruro) == 0xc4);

} // namespace Qk
