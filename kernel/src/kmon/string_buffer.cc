/*
 * Appends formatted text by giving the formatter a sink over the unused tail of the buffer.
 */
#include "string_buffer.h"

#include "format.h"

void String_buffer::vprintf(char const *fmt, va_list args)
{
  if (!_size)
    return;
  Buffer_sink sink(_buf + _len, _size - _len);
  int const n = format_output(sink, fmt, args);
  sink.terminate();
  size_t const kept = n < 0 ? 0 : size_t(n);
  // The count includes bytes that were cut off, so the length is capped.
  _len = _len + kept < _size - 1 ? _len + kept : _size - 1;
}

void String_buffer::printf(char const *fmt, ...)
{
  va_list args;
  va_start(args, fmt);
  vprintf(fmt, args);
  va_end(args);
}
