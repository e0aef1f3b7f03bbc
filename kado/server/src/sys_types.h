#pragma once
// The system-call layer's basic type names as the root task spells them.

#include <stdint.h>

typedef uintptr_t qk_addr_t;
typedef uint32_t qk_uint32_t;
