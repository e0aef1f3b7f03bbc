/*
 * Formats text into fixed buffers and runs test cases that report through them. A run gives its
 * test a fresh Case, whose checks write the first failure into a Text; it then prints one line and
 * adds to one of two counters shared by the whole program. The summary prints those counters, so
 * it belongs after the last run.
 */
#include "utest.h"

#include "qk_caps.h"
#include "qk_log.h"

namespace Utest {

namespace {

unsigned passed;
unsigned failed;

}

// Characters beyond the capacity are dropped, and no terminating zero is stored: readers must use
// size().
void Text::put(char c)
{
  if (_len < Capacity)
    _buf[_len++] = c;
}

Text &Text::operator<<(char const *s)
{
  while (*s)
    put(*s++);
  return *this;
}

Text &Text::operator<<(Hex h)
{
  put('0');
  put('x');
  bool digits = false;
  for (int shift = 28; shift >= 0; shift -= 4)
    {
      unsigned d = (h.v >> shift) & 0xf;
      // Leading zeros are skipped, but the last digit is always written, so 0 gives 0x0.
      if (d || digits || shift == 0)
        {
          put("0123456789abcdef"[d]);
          digits = true;
        }
    }
  return *this;
}

Text &Text::operator<<(unsigned long v)
{
  // Ten digits are enough for 4294967295, the largest 32-bit value; they are produced lowest first
  // and written out backwards.
  char digits[10];
  int n = 0;
  do
    {
      digits[n++] = static_cast<char>('0' + v % 10);
      v /= 10;
    }
  while (v);
  while (n)
    put(digits[--n]);
  return *this;
}

Text &Text::operator<<(long v)
{
  if (v < 0)
    {
      put('-');
      // Negating as unsigned also works for the lowest long, whose positive value a long cannot
      // hold.
      return *this << (0ul - static_cast<unsigned long>(v));
    }
  return *this << static_cast<unsigned long>(v);
}

Text &Text::operator<<(Text const &t)
{
  for (size_t i = 0; i < t._len; ++i)
    put(t._buf[i]);
  return *this;
}

void print_line(Text const &t)
{
  Qk::log_write(Qk::Cap_log, t.data(), t.size());
  Qk::log_write(Qk::Cap_log, "\n", 1);
}

bool Case::expect_eq(char const *what, uint32_t got, uint32_t want)
{
  if (got == want)
    return true;
  fail() << what << ": got " << hex(got) << " want " << hex(want);
  return false;
}

bool Case::expect(char const *what, bool cond)
{
  if (!cond)
    fail() << what;
  return cond;
}

Text &Case::fail()
{
  // Callers append to the result without checking, so later failures get a scratch Text and the
  // first detail stays intact.
  if (_failed)
    {
      // Only the first failure is reported.
      _ignored = Text();
      return _ignored;
    }
  _failed = true;
  return _detail;
}

void run(char const *name, void (*test)(Case &), char const *tag)
{
  Case c;
  test(c);
  Text line;
  line << tag << ": " << name << ": ";
  if (c.failed())
    {
      ++failed;
      line << "FAIL " << c.detail();
    }
  else
    {
      ++passed;
      line << "ok";
    }
  print_line(line);
}

void summary(char const *program, char const *tag)
{
  Text line;
  line << tag << ": " << program << ": done, " << passed << " ok, " << failed << " failed";
  print_line(line);
}

} // namespace Utest
