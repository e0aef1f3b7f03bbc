/*
 * Sends the debugger's text to the current terminal: printf formats through vprintf into a
 * Term_sink, and this and the plain output calls end in putnstr, which drops the text while no
 * terminal is set.
 */
#include "kmon_term.h"

#include "format.h"
#include "kstring.h"

Kmon_term *Kmon_term::term;

namespace {

class Term_sink final : public Format_sink
{
public:
  void put(char const *s, size_t len) override { Kmon::putnstr(s, len); }
};

}

void Kmon::putnstr(char const *s, size_t len)
{
  if (Kmon_term::term && len)
    Kmon_term::term->write(s, len);
}

void Kmon::putstr(char const *s)
{
  putnstr(s, strlen(s));
}

void Kmon::putchar(int c)
{
  char const ch = static_cast<char>(c);
  putnstr(&ch, 1);
}

int Kmon::vprintf(char const *fmt, va_list args)
{
  Term_sink sink;
  // Pieces go out as they are formatted, so no buffer limits the length.
  return format_output(sink, fmt, args);
}

int Kmon::printf(char const *fmt, ...)
{
  va_list args;
  va_start(args, fmt);
  int const n = vprintf(fmt, args);
  va_end(args);
  return n;
}

void Kmon::poll_input()
{
  if (Kmon_term::term)
    Kmon_term::term->poll_input();
}
