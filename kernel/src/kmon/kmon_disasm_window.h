#pragma once
// The bytes one instruction is decoded from: 16 at an address, read page by
// page, so that an instruction just before an unmapped page still decodes.

#include <stddef.h>

#include "kmon_mem.h"
#include "types.h"

namespace Kmon_disasm_window {

inline constexpr unsigned Size = 16;
inline constexpr Address Page_size = 4096;

// Reads count bytes of space at addr into dst; negative on failure.
using Read_fn = int (*)(Kmon::Space space, Address addr, void *dst, size_t count);
// True when addr of space cannot be read.
using Invalid_fn = bool (*)(Kmon::Space space, Address addr);

// False when addr itself cannot be read; otherwise the window, with zeros
// for the bytes of a following page that cannot be read.
[[nodiscard]] bool read(Kmon::Space space, Address addr, unsigned char (&out)[Size],
                        Read_fn read, Invalid_fn invalid);

}
