#pragma once
// Writing text to the kernel console through the log object.

#include <stddef.h>
#include <stdint.h>

namespace Qk {

// Writes `len` bytes in pieces of at most 244 (one message each).
void log_write(uint32_t log, char const *text, size_t len);

} // namespace Qk
