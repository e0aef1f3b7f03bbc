/*
 * Defines the boot loader's globals for host tests, with the pointers null until a test sets them,
 * and makes panic and failed assertions print their message and then throw Boot_panic.
 */
#include "bootstrap_stubs.h"

#include <cstdarg>
#include <cstdio>

#include "support.h"
#include "platform.h"

Region_list *ram;
Region_list *regions;
Memory *mem_manager;
Qk_kernel_options::Uart kuart;
uint32_t kuart_flags;
Platform_base *Platform_base::platform;

void panic(char const *fmt, ...)
{
  // Longer messages are cut to 511 characters.
  char buf[512];
  va_list args;
  va_start(args, fmt);
  vsnprintf(buf, sizeof(buf), fmt, args);
  va_end(args);
  printf("%s\n", buf);
  throw Boot_panic(buf);
}

void __assert(char const *expr, char const *file, int line, char const *function)
{
  printf("%s:%d: %s: Assertion `%s' failed.\n", file, line, function ? function : "?function?", expr);
  throw Boot_panic(std::string("Assertion ") + expr);
}
