/*
 * Sends formatted or plain text to the kernel console, or formats it into a caller's buffer. The
 * console functions hold the console lock for the whole of their output, while snprintf() and
 * vsnprintf() write no console output and do not take that lock here.
 */
#include "kstdio.h"

#include "console_lock.h"
#include "format.h"
#include "kernel_console.h"

namespace {

// Collects output in small pieces for the console.
class Console_sink final : public Format_sink
{
public:
  ~Console_sink() { flush(); }

  // A full buffer is flushed only when more text arrives. Starting empty, 300 bytes go out as 128,
  // 128 and, at the final flush, 44.
  void put(char const *s, size_t len) override
  {
    while (len)
      {
        if (_len == sizeof(_buf))
          flush();
        size_t n = sizeof(_buf) - _len;
        if (n > len)
          n = len;
        for (size_t i = 0; i < n; ++i)
          _buf[_len + i] = s[i];
        _len += n;
        s += n;
        len -= n;
      }
  }

  void flush()
  {
    if (_len)
      console_write_crlf(_buf, _len);
    _len = 0;
  }

private:
  char _buf[128];
  size_t _len = 0;
};

// Holds the console lock for a scope.
class Console_guard
{
public:
  Console_guard() : _flags(console_lock()) {}
  ~Console_guard() { console_unlock(_flags); }
  Console_guard(Console_guard const &) = delete;
  Console_guard &operator=(Console_guard const &) = delete;

private:
  Mword _flags;
};

size_t str_len(char const *s)
{
  size_t n = 0;
  while (s[n])
    ++n;
  return n;
}

}

extern "C" {

int vprintf(char const *fmt, va_list args)
{
  // The order matters: sink is destroyed first, so its last flush still happens under the lock.
  Console_guard guard;
  Console_sink sink;
  return format_output(sink, fmt, args);
}

int printf(char const *fmt, ...)
{
  va_list args;
  va_start(args, fmt);
  int const n = vprintf(fmt, args);
  va_end(args);
  return n;
}

int putnstr(char const *s, size_t n)
{
  Console_guard guard;
  console_write_crlf(s, n);
  return static_cast<int>(n);
}

int putstr(char const *s)
{
  return putnstr(s, str_len(s));
}

int puts(char const *s)
{
  // The newline goes out under the same lock as the text; calling putstr() and putchar() instead
  // would release it in between.
  Console_guard guard;
  size_t const n = str_len(s);
  console_write_crlf(s, n);
  console_write_crlf("\n", 1);
  return static_cast<int>(n + 1);
}

int putchar(int c)
{
  char const ch = static_cast<char>(c);
  Console_guard guard;
  console_write_crlf(&ch, 1);
  return static_cast<unsigned char>(ch);
}

int vsnprintf(char *buf, size_t size, char const *fmt, va_list args)
{
  Buffer_sink sink(buf, size);
  int const n = format_output(sink, fmt, args);
  sink.terminate();
  return n;
}

int snprintf(char *buf, size_t size, char const *fmt, ...)
{
  va_list args;
  va_start(args, fmt);
  int const n = vsnprintf(buf, size, fmt, args);
  va_end(args);
  return n;
}

}
