#pragma once
// The boot loader's console: the standard I/O functions (write, getchar,
// lseek and the C library's low-level calls) go to the stdio UART.

#include <stdio.h>
#include <unistd.h>

namespace Qk { class Uart; }

// The stdio UART, or null: output is then discarded and no key input comes.
[[nodiscard]] Qk::Uart *uart();
void set_stdio_uart(Qk::Uart *uart);
