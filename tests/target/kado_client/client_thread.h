#pragma once
// The test builds of the root task run their client as a thread of the
// root task's own task, started where the program loader would be.

#include <stdint.h>

namespace Kado_test {

// Starts `entry` on a fresh UTCB and stack; a failure is reported on the
// root task's info channel.
void start_client_thread(void (*entry)());

// Maps the root task's image (its code and data, taken from the root pager
// first) one to one into `task`, for a program that shares it; answers 0
// or the first error.
[[nodiscard]] long map_image(uint32_t task);

}
