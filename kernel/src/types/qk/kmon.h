#pragma once
// The debugger object's protocol (label -23): MR0 holds the operation
// word, its group in bits 8 and up and the operation in bits 0-7; MR1 on
// the operands. Every answer is a tag whose label is the result.

#include <stdint.h>

#include "qk/proto.h"

namespace Qk::Kmon_protocol {

inline constexpr int Label = Proto_debugger;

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

// Object operations: the object is named by the message's capability item.
enum Object_op : uint32_t
{
  Op_set_name = 0,         // MR1.. the name (at most 16 characters)
  Op_get_dbg_id = 1,       // answers the object's debug id in MR0
  Op_address_to_id = 2,    // MR1 an address; answers the id of the object holding it
  Op_get_name = 5,         // MR1 a debug id; answers the name in MR0-MR4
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
static_assert(op_word(Group_object, Op_set_name) == 0x100);

} // namespace Qk::Kmon_protocol
