#pragma once
// The log protocol (label Proto_log): writing to the kernel console,
// reading the characters typed there, and the terminal modes. The log
// object's interrupt pin answers the interrupt-controller protocol
// (qk/icu_proto.h).

#include <stdint.h>

#include <type_traits>

#include "qk/proto.h"

namespace Qk {

// The operation is the whole MR0 word; a read has its byte count in bits
// 16-31, and every MR0 other than the ones below reads.
enum Log_op : uint32_t { Log_write = 0, Log_read = 1, Log_set_attr = 2, Log_get_attr = 3 };

// The mode bits the kernel acts on (their values are the usual terminal
// flags).
enum : uint32_t
{
  Log_in_nl_to_cr = 0x40,
  Log_in_drop_cr = 0x80,
  Log_in_cr_to_nl = 0x100,
  Log_out_post = 0x4,
  Log_out_cr_to_nl = 0x8,
  Log_out_drop_cr = 0x20,
  Log_local_echo = 0x8,
};

inline constexpr unsigned Log_max_write = 244;
inline constexpr unsigned Log_max_read = 248;
// Bit of a read's reply count: nothing more was waiting.
inline constexpr uint32_t Log_read_drained = uint32_t(1) << 31;

template<typename U>
class Log_msg : public Msg_words<U>
{
public:
  using Msg_words<U>::Msg_words;
  using Msg_words<U>::mr;

  // Write: the byte count, the bytes from MR2 on (write_bytes).
  [[nodiscard]] constexpr auto &count() const { return mr(1); }
  // Set and get attributes.
  [[nodiscard]] constexpr auto &input() const { return mr(1); }
  [[nodiscard]] constexpr auto &output() const { return mr(2); }
  [[nodiscard]] constexpr auto &local() const { return mr(3); }
  // Read: the reply's count word, the bytes from MR1 on.
  [[nodiscard]] constexpr auto &read_count() const { return mr(0); }
  [[nodiscard]] auto *read_bytes() const { return byte_ptr(1); }
  [[nodiscard]] auto *write_bytes() const { return byte_ptr(2); }

private:
  [[nodiscard]] auto *byte_ptr(unsigned i) const
  {
    if constexpr (std::is_const_v<U>)
      return reinterpret_cast<unsigned char const *>(&mr(i));
    else
      return reinterpret_cast<unsigned char *>(&mr(i));
  }
};
template<typename U> Log_msg(U *) -> Log_msg<U>;

// The byte count of a read request.
[[nodiscard]] constexpr uint32_t log_read_op(uint32_t max) { return (max << 16) | Log_read; }
[[nodiscard]] constexpr uint32_t log_read_max(uint32_t mr0) { return mr0 >> 16; }

} // namespace Qk
