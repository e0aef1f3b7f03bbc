#pragma once
// Writing text to the kernel console through the log object.

#include <stddef.h>
#include <stdint.h>

namespace Qk {

// Writes `len` bytes in pieces of at most 244 (one message each), with the
// tag flags `flags`.
void log_write(uint32_t log, char const *text, size_t len, uint32_t flags = 0);

} // namespace Qk
