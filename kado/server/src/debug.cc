/*
 * Formats the root task's debug and error lines and passes them to the C library's standard
 * output, a debug line only after its channel's mask has been tested.
 */
#include "debug.h"

#include <stdarg.h>
#include <stdio.h>

namespace Kado {

unsigned long debug_mask = Dbg::Info;

Dbg const info{ Dbg::Info, "KADO" };
Dbg const warn{ Dbg::Warn, "KADO" };
Dbg const boot{ Dbg::Boot, "KADO" };
Dbg const server{ Dbg::Server, "KADO" };
Dbg const exceptions{ Dbg::Exceptions, "KADO" };
Err const fatal{ Err::Fatal, "KADO" };

void Dbg::printf(char const *format, ...) const
{
  if (!enabled())
    return;
  if (subsystem)
    ::printf("%s[%s]: ", component, subsystem);
  else
    ::printf("%s: ", component);
  va_list ap;
  va_start(ap, format);
  vprintf(format, ap);
  va_end(ap);
}

// Makes the same mask test as printf but adds no prefix, so it can continue a line begun there.
void Dbg::print_raw(char const *format, ...) const
{
  if (!enabled())
    return;
  va_list ap;
  va_start(ap, format);
  vprintf(format, ap);
  va_end(ap);
}

void Err::printf(char const *format, ...) const
{
  ::printf("%s: %s", component, level == Fatal ? "FATAL: " : "ERROR: ");
  va_list ap;
  va_start(ap, format);
  vprintf(format, ap);
  va_end(ap);
}

}
