#pragma once
// The kernel's printf formatter: turns a format and its arguments into
// bytes for a sink, without any C library underneath.

#include <stdarg.h>
#include <stddef.h>

class Format_sink
{
public:
  virtual void put(char const *s, size_t len) = 0;

protected:
  ~Format_sink() = default;
};

// Conversions: d i u x X o c s p %, flags - + blank # 0, width and
// precision (also as *), length hh h l ll z j t. Returns the number of
// bytes produced.
int format_output(Format_sink &sink, char const *fmt, va_list args);

// A sink into a fixed buffer that keeps what fits and always leaves room
// for the terminating NUL (vsnprintf's rules).
class Buffer_sink final : public Format_sink
{
public:
  Buffer_sink(char *buf, size_t size) : _buf(buf), _size(size) {}

  void put(char const *s, size_t len) override;
  // Writes the NUL after what was kept.
  void terminate();

private:
  char *_buf;
  size_t _size;
  size_t _len = 0;
};
