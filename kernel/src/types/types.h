/*
 * Gives the kernel its names for fixed-width integers, machine words and addresses.
 */
#pragma once
// The kernel's basic types.

#include <stddef.h>
#include <stdint.h>

using Mword = uint32_t;
using Smword = int32_t;
using Address = uintptr_t;

using Unsigned8 = uint8_t;
using Unsigned16 = uint16_t;
using Unsigned32 = uint32_t;
using Unsigned64 = uint64_t;
using Signed8 = int8_t;
using Signed16 = int16_t;
using Signed32 = int32_t;
using Signed64 = int64_t;

// All bits set, which leaves address 0 usable.
inline constexpr Address Invalid_address = ~Address(0);
