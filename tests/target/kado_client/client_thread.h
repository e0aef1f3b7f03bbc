#pragma once
// The test builds of the root task run their client as a thread of the
// root task's own task, started where the program loader would be.

namespace Kado_test {

// Starts `entry` on a fresh UTCB and stack; a failure is reported on the
// root task's info channel.
void start_client_thread(void (*entry)());

}
