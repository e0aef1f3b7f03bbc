#pragma once
// What the root pager's memory code needs of the kernel: the ways to stop
// and to report. The board build implements them through the log, the
// thread and the debugger capabilities; the host tests fake them.

#include <stddef.h>

// Writes the text (at most 244 bytes of it) to the log as one message.
void log_message(char const *text, size_t length);

// Logs the text as one message, then keeps the thread from going on.
[[noreturn]] void panic_halt(char const *text);

// Blocks for ever in a receive from no partner.
[[noreturn]] void pager0_block_forever();

// Enters the kernel debugger with the text; the first 256 bytes of the UTCB
// survive the call.
void enter_kdebug(char const *text);

// The text of a failed assertion, "FILE:LINE: Assertion "EXPR" failed.\n",
// into buf, cut at size - 1 characters; answers its length.
size_t assertion_text(char *buf, size_t size, char const *file, unsigned line,
                      char const *expr);

// Stops with the text of a failed assertion.
[[noreturn]] void assertion_failed(char const *file, unsigned line, char const *expr);
