#pragma once
// Messages between threads: timeouts, typed items, receive buffers and the
// call, send, receive and reply wrappers of the invocation.

#include <stdint.h>

#include "qk/err.h"
#include "qk/fpage.h"
#include "qk_invoke.h"
#include "qk_utcb.h"

namespace Qk {

// Both timeouts of one invocation: send in the upper, receive in the lower
// half.
[[nodiscard]] constexpr uint32_t timeouts(uint16_t snd, uint16_t rcv)
{ return (static_cast<uint32_t>(snd) << 16) | rcv; }

inline constexpr uint32_t Timeouts_never = 0;

// A relative timeout of at least `us` microseconds, rounded down to the
// mantissa's 10 bits (m * 2^e).
[[nodiscard]] constexpr uint16_t timeout_us(uint64_t us)
{
  unsigned e = 0;
  while ((us >> e) > 0x3ff)
    ++e;
  return static_cast<uint16_t>((e << 10) | (us >> e));
}
static_assert(timeout_us(1) == 0x0001);
static_assert(Timeout{timeout_us(1000000)}.microseconds() <= 1000000);

// An absolute timeout whose deadline the caller puts into BR[br], BR[br + 1].
[[nodiscard]] inline uint16_t timeout_abs(Utcb *u, unsigned br, uint64_t deadline_us)
{
  u->br[br] = static_cast<uint32_t>(deadline_us);
  u->br[br + 1] = static_cast<uint32_t>(deadline_us >> 32);
  return static_cast<uint16_t>(Timeout::Absolute | br);
}

// A map item at MR[mr], MR[mr + 1]; `send_base` selects the part of the
// larger of flexpage and receive window that is used.
inline void set_map_item(Utcb *u, unsigned mr, Qk_fpage fp, uint32_t send_base = 0,
                         uint32_t flags = 0)
{
  u->mr[mr] = (send_base & ~0xfffu) | QK_ITEM_TYPE_MAP | flags;
  u->mr[mr + 1] = fp.raw;
}

// Receive buffers. The descriptor names the buffer register where the
// memory, I/O and capability buffers begin.
[[nodiscard]] constexpr uint32_t buffer_descriptor(unsigned mem_br, unsigned io_br,
                                                   unsigned obj_br)
{ return (mem_br & 0x1f) | ((io_br & 0x1f) << 5) | ((obj_br & 0x1f) << 10); }

// A two-word buffer at BR[br]: control word and window.
inline void set_rcv_window(Utcb *u, unsigned br, Qk_fpage window)
{
  u->br[br] = QK_ITEM_TYPE_MAP;
  u->br[br + 1] = window.raw;
}

// A one-word capability buffer at BR[br] for the single slot `slot`.
inline void set_rcv_slot(Utcb *u, unsigned br, uint32_t slot, unsigned rights = 0xf)
{ u->br[br] = (slot << 12) | ((rights & 0xf) << 4) | QK_RCV_SINGLE_SLOT | QK_ITEM_TYPE_MAP; }

// The answer of an invocation as one number: the reply's label, or the
// error number of a failed IPC (-2000 minus the code in the error word).
[[nodiscard]] inline int result(Invoke_result r)
{
  if (r.tag.has_error())
    return ipc_error_number(utcb()->error & Ipc_error_mask);
  return r.tag.label();
}

// The answer of an invocation without a receive phase: r0 keeps the
// caller's tag unless the send failed.
[[nodiscard]] inline int send_result(Invoke_result r)
{ return r.tag.has_error() ? result(r) : 0; }

// The destination words of the IPC operations.
[[nodiscard]] constexpr uint32_t dest(uint32_t slot, uint32_t ops)
{ return (slot << QK_CAP_SHIFT) | ops; }

inline constexpr uint32_t Op_call = QK_OP_SEND | QK_OP_RECV;
inline constexpr uint32_t Dest_wait = QK_CAP_INVALID | QK_OP_RECV | QK_OP_OPEN_WAIT;
inline constexpr uint32_t Dest_reply = QK_CAP_INVALID | QK_OP_REPLY | QK_OP_SEND;
inline constexpr uint32_t Dest_reply_and_wait = QK_CAP_INVALID | QK_OP_MASK;
inline constexpr uint32_t Dest_self_receive = QK_CAP_SELF | QK_OP_RECV;

// Send, then receive the answer from the same partner.
inline Invoke_result call(uint32_t slot, qk_msgtag_t tag, uint32_t to = Timeouts_never,
                          uint32_t label = 0)
{ return invoke(tag, dest(slot, Op_call), to, label); }

inline Invoke_result send(uint32_t slot, qk_msgtag_t tag, uint32_t to = Timeouts_never,
                          uint32_t label = 0)
{ return invoke(tag, dest(slot, QK_OP_SEND), to, label); }

// A closed receive from the object in `slot`.
inline Invoke_result receive(uint32_t slot, uint32_t to = Timeouts_never)
{ return invoke(qk_msgtag_t(), dest(slot, QK_OP_RECV), to); }

// An open receive from any sender.
inline Invoke_result wait(uint32_t to = Timeouts_never)
{ return invoke(qk_msgtag_t(), Dest_wait, to); }

// Answer the last caller through the reply capability.
inline Invoke_result reply(qk_msgtag_t tag)
{ return invoke(tag, Dest_reply, timeouts(Timeout::Zero, Timeout::Never)); }

// Answer the last caller, then wait for the next sender.
inline Invoke_result reply_and_wait(qk_msgtag_t tag, uint32_t to = timeouts(Timeout::Zero, Timeout::Never))
{ return invoke(tag, Dest_reply_and_wait, to); }

// Blocks the calling thread for good: a closed receive from itself.
[[noreturn]] inline void park()
{
  for (;;)
    (void)invoke(qk_msgtag_t(), Dest_self_receive, Timeouts_never);
}

} // namespace Qk
