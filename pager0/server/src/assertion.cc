/*
 * Formats a failed assertion into a fixed stack buffer and hands it to panic_halt, which does not
 * return; text that does not fit is dropped silently.
 */
#include "kernel_calls.h"

namespace {

class Text
{
public:
  Text(char *buf, size_t size) : _buf(buf), _size(size) {}

  Text &operator<<(char const *s)
  {
    while (*s)
      put(*s++);
    return *this;
  }

  Text &operator<<(unsigned v)
  {
    // Ten digits hold 4294967295; they come out lowest first, so the second loop reverses them.
    char digits[10];
    int n = 0;
    do
      digits[n++] = static_cast<char>('0' + v % 10);
    while (v /= 10);
    while (n)
      put(digits[--n]);
    return *this;
  }

  size_t finish()
  {
    _buf[_len] = '\0';
    return _len;
  }

private:
  void put(char c)
  {
    // Keeps one byte free for the terminator that finish writes.
    if (_len + 1 < _size)
      _buf[_len++] = c;
  }

  char *_buf;
  size_t _size;
  size_t _len = 0;
};

}

size_t assertion_text(char *buf, size_t size, char const *file, unsigned line,
                      char const *expr)
{
  if (!size)
    return 0;
  Text t(buf, size);
  t << file << ":" << line << ": Assertion \"" << expr << "\" failed.\n";
  return t.finish();
}

void assertion_failed(char const *file, unsigned line, char const *expr)
{
  char text[245];
  (void)assertion_text(text, sizeof(text), file, line, expr);
  panic_halt(text);
}
