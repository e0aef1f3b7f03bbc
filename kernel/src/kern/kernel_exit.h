#pragma once
// How the kernel ends: the exit path, the question it may ask the operator
// first, and the halt or the board reset at the very end.

using Exit_question = void (*)();

// Replaces the hook that `kernel_exit` calls first (null: none).
void set_exit_question(Exit_question question);

// Until kernel main runs: "Press any key to reboot.", then the reset.
[[noreturn]] void default_exit_question();
// Return reboots, "k" enters the debugger and asks again afterwards.
[[noreturn]] void interactive_exit_question();

// Runs the exit question, then halts or resets. A second exit while one is
// running halts at once.
[[noreturn]] void kernel_exit(int code);
// Resets the board once the interactive question ran, else halts.
[[noreturn]] void kernel_halt_or_reboot(int code);
// Halts this CPU for ever.
[[noreturn]] void kernel_halt();

// Enters the kernel debugger with a reason; null until it is installed.
extern void (*kernel_debugger_entry)(char const *reason);

// Stops for the debugger with a reason; before the debugger is set up,
// this is a panic.
void enter_kernel_debugger(char const *reason);
