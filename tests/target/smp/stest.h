#pragma once
// The test cases of the programs in the root pager's slot: each prints one
// line "STEST: <name>: ok" or "STEST: <name>: FAIL <detail>", and the
// program ends with "STEST: <program>: done, <n> ok, <m> failed".

#include "utest.h"

namespace Stest {

using Utest::Case;

void run(char const *name, void (*test)(Case &));

void summary(char const *program);

// A line of its own, for what the system test waits for within a case.
void say(char const *name, char const *text);

} // namespace Stest
