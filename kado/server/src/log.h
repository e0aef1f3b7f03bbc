#pragma once
// Text to the kernel log object.

#include <stddef.h>
#include <stdint.h>

namespace Kado {

// In pieces of at most 244 bytes; the caller's message registers are kept.
void log_write(uint32_t log, char const *text, size_t len);

}
