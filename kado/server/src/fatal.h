#pragma once
// How the root task ends when an exception leaves its start-up or its
// server loop.

namespace Kado {

// Runs `body`: its result, or after an out-of-memory exception the report
// and 1. Any other runtime error is reported and aborts.
[[nodiscard]] int run_reporting_failures(int (*body)());

}
