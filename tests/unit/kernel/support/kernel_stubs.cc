/*
 * Formats the message into a 512-byte buffer, cutting off longer text, and leaves by throwing
 * Kernel_panic, so neither function returns to its caller.
 */
#include "kernel_stubs.h"

#include <cstdarg>
#include <cstdio>

#include "panic.h"

void panic(char const *fmt, ...)
{
  char buf[512];
  va_list args;
  va_start(args, fmt);
  vsnprintf(buf, sizeof(buf), fmt, args);
  va_end(args);
  throw Kernel_panic(buf);
}

void assert_fail(char const *expr, char const *file, unsigned line, void *caller)
{
  char buf[512];
  snprintf(buf, sizeof(buf), "\nAssertion failed at %s:%u:%p: %s\n", file, line, caller, expr);
  throw Kernel_panic(buf);
}
