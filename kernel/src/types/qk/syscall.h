#pragma once
// The system-call interface: the entries of the system-call page and the
// destination word of an invocation.

#include <stdint.h>

// A capability selector: slot index in bits 12-31, bit 11 names the
// invoking thread itself, the low bits carry the operation flags.
typedef uint32_t qk_cap_sel_t;

enum : uint32_t
{
  QK_OP_SEND = 0x1,       // send phase
  QK_OP_RECV = 0x2,       // receive phase, from the invoked object
  QK_OP_OPEN_WAIT = 0x4,  // the receive takes any sender
  QK_OP_REPLY = 0x8,      // through the reply capability; the selector is ignored
  QK_OP_MASK = 0xf,

  QK_CAP_SELF = 0x800,          // the invoking thread itself
  QK_CAP_INVALID = 0xfffff800,  // no capability: bits 11-31 set
  QK_CAP_SHIFT = 12,
};

// Entries of the system-call page; a caller sets LR to its return address
// and branches here.
enum : uint32_t
{
  QK_SYSCALL_PAGE = 0xfffff000,
  QK_ENTRY_MEM_OP = 0xfffffff0,
  QK_ENTRY_INVOKE = 0xfffffff4,
  QK_ENTRY_GET_UTCB = 0xffffff00,     // r0 := the thread's UTCB address
  QK_ENTRY_BARRIER = 0xffffff40,      // full-system data memory barrier
  QK_ENTRY_SET_TPIDRURO = 0xffffff80, // the caller's TPIDRURO := r0
};

[[nodiscard]] constexpr uint32_t qk_cap_idx(qk_cap_sel_t sel) { return sel >> QK_CAP_SHIFT; }
