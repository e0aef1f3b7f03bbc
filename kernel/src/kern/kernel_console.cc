/*
 * Keeps the single kernel console in static storage and makes it the target of formatted output.
 * Blocking reads are built from non-blocking ones, and write_crlf sends text in runs between
 * newlines.
 */
#include "kernel_console.h"

#include <new>

#include "panic.h"
#include "proc.h"

Kconsole *Kconsole::_console;
bool Kconsole::_constructed;
Console *kernel_output_console;

namespace {
alignas(Kconsole) unsigned char kconsole_storage[sizeof(Kconsole)];
}

void Kconsole::init()
{
  assert(!_constructed);
  _constructed = true;
  _console = new (kconsole_storage) Kconsole();
  kernel_output_console = _console;
}

int Kconsole::getchar(bool blocking)
{
  if (!blocking)
    return Mux_console::getchar(false);
  int c;
  while ((c = Mux_console::getchar(false)) == -1)
    Proc::pause();
  return c;
}

int write_crlf(Console *out, char const *s, size_t len)
{
  if (!out)
    return 1;
  size_t run = 0;
  for (size_t i = 0; i < len; ++i)
    {
      if (s[i] != '\n')
        continue;
      // For "a\nb" this writes "a" and "\r\n", and the code after the loop writes "b"; an empty
      // run is skipped.
      if ((run < i && out->write(s + run, i - run) < 0) || out->write("\r\n", 2) < 0)
        return 0;
      run = i + 1;
    }
  if (run < len && out->write(s + run, len - run) < 0)
    return 0;
  return 1;
}
