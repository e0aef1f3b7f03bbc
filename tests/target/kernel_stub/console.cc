/*
 * Each printer measures its text or formats digits into a stack buffer, then hands write() one run
 * of characters, which is dropped without a UART.
 */
#include "console.h"

#include <uart_base.h>

void Console::write(char const *s, unsigned n)
{
  if (_uart && n)
    _uart->write(s, n, true);
}

Console &Console::text(char const *s)
{
  unsigned n = 0;
  while (s[n])
    ++n;
  write(s, n);
  return *this;
}

Console &Console::text(char const *s, unsigned max)
{
  unsigned n = 0;
  while (n < max && s[n])
    ++n;
  write(s, n);
  return *this;
}

Console &Console::hex(uint32_t v)
{
  char buf[10] = {'0', 'x'};
  for (unsigned i = 0; i < 8; ++i)
    buf[9 - i] = "0123456789abcdef"[(v >> (4 * i)) & 0xf];
  write(buf, sizeof(buf));
  return *this;
}

Console &Console::dec(uint32_t v)
{
  // Ten digits fit 4294967295; filling from the end leaves 0 as one digit.
  char buf[10];
  unsigned i = sizeof(buf);
  do
    {
      buf[--i] = '0' + v % 10;
      v /= 10;
    }
  while (v);
  write(buf + i, sizeof(buf) - i);
  return *this;
}
