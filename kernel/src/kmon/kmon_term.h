#pragma once
// Where the debugger's keys come from and its text goes: the kernel console
// on the board, a scripted keyboard in the host tests.

#include <stdarg.h>
#include <stddef.h>

class Kmon_term
{
public:
  // The next key without waiting; -1 when none is there.
  virtual int getchar() = 0;
  virtual void write(char const *s, size_t len) = 0;
  // Takes a key typed while a view draws, so that it is not lost.
  virtual void poll_input() {}

  // The terminal in use; set once at start-up.
  static Kmon_term *term;

protected:
  ~Kmon_term() = default;
};

namespace Kmon {
int printf(char const *fmt, ...) __attribute__((format(printf, 1, 2)));
int vprintf(char const *fmt, va_list args);
void putstr(char const *s);
void putnstr(char const *s, size_t len);
void putchar(int c);
// The terminal's poll_input, between the lines of a view.
void poll_input();
}
