// The fatal path: every unrecoverable error ends in a key press and a reset.

#include <stdarg.h>
#include <stdio.h>

#include "console_io.h"
#include "platform.h"
#include "support.h"

namespace {

// The loop keeps the function from returning when no platform has been found yet and so nothing
// can reset the board.
[[noreturn]] void reboot_arch()
{
  if (Platform_base::platform)
    Platform_base::platform->reboot();
  for (;;)
    ;
}

}

// The newline is added here, so messages need none at their end.
void panic(char const *fmt, ...)
{
  va_list args;
  va_start(args, fmt);
  vprintf(fmt, args);
  va_end(args);
  putchar('\n');
  _exit(1);
}

void __assert(char const *expr, char const *file, int line, char const *function)
{
  printf("%s:%d: %s: Assertion `%s' failed.\n", file, line,
         function ? function : "?function?", expr);
  panic("Assertion");
}

// The status is dropped: 0 also leads to the key press and reset.
extern "C" void exit(int)
{
  _exit(1);
}

extern "C" void _exit(int)
{
  puts("\n\e[1mKey press reboots...\e[m");
  getchar();
  puts("Rebooting.\n");
  reboot_arch();
}
