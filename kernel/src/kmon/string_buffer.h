#pragma once
// A bounded character buffer with formatted append; what does not fit is
// cut off, and the text is always NUL-terminated.

#include <stdarg.h>
#include <stddef.h>

class String_buffer
{
public:
  String_buffer(char *buf, size_t size) : _buf(buf), _size(size) { clear(); }

  void clear()
  {
    _len = 0;
    if (_size)
      _buf[0] = 0;
  }
  void printf(char const *fmt, ...) __attribute__((format(printf, 2, 3)));
  void vprintf(char const *fmt, va_list args);

  [[nodiscard]] char const *text() const { return _buf; }
  [[nodiscard]] size_t length() const { return _len; }
  [[nodiscard]] size_t space() const { return _size > _len + 1 ? _size - _len - 1 : 0; }

private:
  char *_buf;
  size_t _size;
  size_t _len;
};

// A String_buffer with its own storage.
template<size_t N>
class String_buf : public String_buffer
{
public:
  String_buf() : String_buffer(_storage, N) {}
  String_buf(String_buf const &) = delete;

private:
  char _storage[N];
};
