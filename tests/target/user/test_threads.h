#pragma once
// Thread bodies that several test programs start.

#include <stdint.h>

namespace Utest {

// Answers every message with its words incremented and the sender's label
// as the reply's label.
[[noreturn]] void echo_server();

// Blocks for good.
[[noreturn]] void parked();

} // namespace Utest

// Its first instruction is permanently undefined.
extern "C" void undefined_insn_entry();
