#pragma once
// The debugger object's protocol (label -23): MR0 holds the operation
// word, its group in bits 8 and up and the operation in bits 0-7; MR1 on
// the operands. Every answer is a tag whose label is the result.

#include <stdint.h>

namespace Qk::Kmon_protocol {

inline constexpr int Label = -23;

enum Group : uint32_t
{
  Group_console = 0,  // and every group without a meaning of its own
  Group_object = 1,   // act on a kernel object (a capability item)
  Group_trace = 2,    // the trace buffer
  Group_reserved = 4,
};

enum Console_op : uint32_t
{
  Op_enter = 0,       // MR1 length, MR2.. text; "*#" then a command sequence
  Op_out_char = 1,    // MR1 the character
  Op_out_string = 2,  // MR1 length, MR2.. text
  Op_out_hex32 = 3,
  Op_out_hex20 = 4,
  Op_out_hex16 = 5,
  Op_out_hex12 = 6,
  Op_out_hex8 = 7,
  Op_out_dec = 8,
};

enum Trace_op : uint32_t
{
  Op_log_text = 1,
  Op_clear = 2,
  Op_dump = 3,
  Op_log_values = 4,
  Op_log_binary = 5,
};

// The prefix of an entry text that makes it a command sequence.
inline constexpr char Sequence_prefix[] = "*#";

[[nodiscard]] constexpr uint32_t op_word(uint32_t group, uint32_t op)
{ return group << 8 | (op & 0xff); }
static_assert(op_word(Group_trace, Op_clear) == 0x202);

} // namespace Qk::Kmon_protocol
