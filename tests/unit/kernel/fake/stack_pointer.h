#pragma once
// Host stand-in for the stack pointer: tests say which context's block the
// running code is on.

#include "types.h"

namespace Fake_stack {
inline Address sp = 0;
}

[[nodiscard]] inline Address stack_pointer() { return Fake_stack::sp; }
