#pragma once
// The user thread control block: 512 bytes per thread through which message
// words, typed items, receive buffers and the IPC error travel.

#include <stddef.h>
#include <stdint.h>

namespace Qk {

inline constexpr unsigned Utcb_mrs = 63;
inline constexpr unsigned Utcb_brs = 58;
inline constexpr uint32_t QK_BDR_FPU = 0x1000000;

struct Utcb
{
  uint32_t mr[Utcb_mrs];
  uint32_t reserved;
  uint32_t bdr;
  uint32_t br[Utcb_brs];
  uint32_t error;
  uint32_t free_marker;
  uint32_t user[3];
};
static_assert(sizeof(Utcb) == 512);
static_assert(offsetof(Utcb, reserved) == 0x0fc);
static_assert(offsetof(Utcb, bdr) == 0x100);
static_assert(offsetof(Utcb, br) == 0x104);
static_assert(offsetof(Utcb, error) == 0x1ec);
static_assert(offsetof(Utcb, free_marker) == 0x1f0);
static_assert(offsetof(Utcb, user) == 0x1f4);

// The 16-bit IPC timeout; the system call carries the send timeout in the
// upper and the receive timeout in the lower half of one register.
struct Timeout
{
  uint16_t raw;

  static constexpr uint16_t Never = 0;
  static constexpr uint16_t Zero = 0x400;
  static constexpr uint16_t Absolute = 0x8000;
  static constexpr unsigned Max_abs_br = 56;

  [[nodiscard]] constexpr bool is_absolute() const { return raw & Absolute; }
  [[nodiscard]] constexpr unsigned abs_br() const
  { return (raw & 0x3f) > Max_abs_br ? Max_abs_br : (raw & 0x3f); }
  // Relative timeouts: m * 2^e microseconds.
  [[nodiscard]] constexpr uint64_t microseconds() const
  { return static_cast<uint64_t>(raw & 0x3ff) << ((raw >> 10) & 0x1f); }
};
static_assert(Timeout{0x0401}.microseconds() == 2);
static_assert(Timeout{0x7fff}.microseconds() == 1023ull << 31);
static_assert(Timeout{0x8039}.abs_br() == 56);

// IPC error codes in the UTCB error word; bit 0 set: receive phase.
enum Ipc_error : uint32_t
{
  Ipc_ok = 0,
  Ipc_send_timeout = 2,
  Ipc_recv_timeout = 3,
  Ipc_not_existent = 4,
  Ipc_send_canceled = 6,
  Ipc_recv_canceled = 7,
  Ipc_send_overflow = 8,
  Ipc_recv_overflow = 9,
  Ipc_send_pf_timeout_send = 10,
  Ipc_send_pf_timeout_recv = 11,
  Ipc_recv_pf_timeout_send = 12,
  Ipc_recv_pf_timeout_recv = 13,
  Ipc_send_aborted = 14,
  Ipc_recv_aborted = 15,
  Ipc_send_map_failed = 16,
  Ipc_recv_map_failed = 17,
  Ipc_error_mask = 0x1f,
};

} // namespace Qk
