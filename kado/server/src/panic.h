#pragma once
// The root task's ends.

// The text on the log, then exit (1).
[[noreturn]] void panic_exit(char const *text);
