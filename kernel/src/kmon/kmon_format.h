#pragma once
// The debugger's number printers for views: durations, 48-bit and
// 12-digit numbers, CPU sets.

#include "string_buffer.h"
#include "types.h"

namespace Kmon {
void format_time(String_buffer *b, Signed64 ns, bool with_sign);
void format_hex48(String_buffer *b, Signed64 value, bool with_sign);
void format_dec12(String_buffer *b, Signed64 value, bool with_sign);
// The set bits of a 16-bit CPU mask as ranges: 0, 1, 2 and 5 are "0-2,5".
void format_cpu_set(String_buffer *b, Mword mask);
void print_cpu_set(Mword mask);
}
