#pragma once
// The kernel console: the one multiplexer that all kernel text goes out
// through and that the debugger and the exit question read keys from.

#include "mux_console.h"
#include "panic.h"

class Kconsole final : public Mux_console
{
public:
  // A blocking read polls until a character comes, yielding in between.
  int getchar(bool blocking = true) override;

  // Builds the kernel console and makes it the output console; once only.
  static void init();
  // The kernel console; null until `init`.
  [[nodiscard]] static Kconsole *console() { return _console; }
  // The kernel console, which must exist.
  [[nodiscard]] static Kconsole &get()
  {
    assert(_constructed);
    return *_console;
  }

private:
  Kconsole() = default;
  static Kconsole *_console;
  static bool _constructed;
};

// The console that formatted output goes to; null drops it.
extern Console *kernel_output_console;

// Writes `len` bytes to `out` with every "\n" sent as "\r\n": 0 when a
// write failed, else 1 (also when `out` is null).
int write_crlf(Console *out, char const *s, size_t len);

inline int console_write_crlf(char const *s, size_t len)
{ return write_crlf(kernel_output_console, s, len); }
