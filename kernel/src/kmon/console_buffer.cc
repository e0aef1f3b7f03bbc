/*
 * Console output is copied into a ring in which new bytes overwrite the oldest, and is shown again
 * from there. write() moves _pos, the next place to write, and lets _fill grow up to _size;
 * print_last() and search() go through at(), which counts from the oldest byte.
 */
#include "console_buffer.h"

#include "kmon_input.h"
#include "kmon_term.h"
#include "kstring.h"

void Console_buffer::set_buffer(char *buf, size_t size)
{
  _buf = size ? buf : nullptr;
  _size = _buf ? size : 0;
  _pos = _fill = 0;
  _recording = true;
}

int Console_buffer::write(char const *s, size_t len)
{
  if (!_recording || !_buf)
    return int(len);
  size_t left = len;
  // Only the newest _size bytes can stay.
  if (left > _size)
    {
      s += left - _size;
      left = _size;
    }
  while (left)
    {
      // A piece ends at the end of the ring at the latest: with _size 8, _pos 6 and 5 bytes left,
      // 2 bytes go to the end and 3 to the start, leaving _pos at 3.
      size_t piece = _size - _pos;
      if (piece > left)
        piece = left;
      memcpy(_buf + _pos, s, piece);
      _pos = (_pos + piece) % _size;
      _fill = _fill + piece < _size ? _fill + piece : _size;
      s += piece;
      left -= piece;
    }
  return int(len);
}

bool Console_buffer::nothing_to_show() const
{
  if (!_buf)
    {
      Kmon::printf("use -out_buf=<size> to enable output buffer\n");
      return true;
    }
  if (!_fill)
    {
      Kmon::printf("<empty>\n");
      return true;
    }
  return false;
}

void Console_buffer::print_last(unsigned lines) const
{
  if (nothing_to_show())
    return;
  if (lines == 0)
    {
      unsigned count = 0;
      for (size_t i = 0; i < _fill; ++i)
        {
          char const c = at(i);
          Kmon::putchar(c);
          if (c == '\n' && !Kmon::pager(count))
            break;
        }
      Kmon::putchar('\n');
      return;
    }

  // Back from the newest byte: trailing carriage returns and zero bytes do
  // not count, nor the break that ends the newest line; then each line
  // break passed ends one line.
  size_t i = _fill;
  while (i && (at(i - 1) == '\r' || at(i - 1) == 0))
    --i;
  if (i && at(i - 1) == '\n')
    --i;
  // Stays 0 when fewer lines are recorded than asked for. For "a\nb\nc\n" and 2 lines, the scan
  // starts below the last break, passes those at 3 and 1, and printing starts at 2, the "b".
  size_t start = 0;
  unsigned found = 0;
  while (i)
    {
      --i;
      if (at(i) == '\n' && ++found == lines)
        {
          start = i + 1;
          break;
        }
    }
  for (size_t j = start; j < _fill; ++j)
    Kmon::putchar(at(j));
  Kmon::putchar('\n');
}

void Console_buffer::search(char const *text) const
{
  if (nothing_to_show())
    return;
  size_t const tl = strlen(text);
  size_t line = 0;
  while (line < _fill)
    {
      size_t end = line;
      while (end < _fill && at(end) != '\n')
        ++end;
      // An empty text matches nowhere, and a match must end within its line.
      auto match = [&](size_t p) {
        if (!tl || p + tl > end)
          return false;
        for (size_t k = 0; k < tl; ++k)
          if (at(p + k) != text[k])
            return false;
        return true;
      };
      bool any = false;
      for (size_t p = line; p < end && !any; ++p)
        any = match(p);
      if (any)
        {
          for (size_t p = line; p < end;)
            if (match(p))
              {
                Kmon::putstr("\e[33;1m");
                Kmon::putnstr(text, tl);
                Kmon::putstr("\e[m");
                // Occurrences do not overlap: "aa" in "aaa" is highlighted once.
                p += tl;
              }
            else
              Kmon::putchar(at(p++));
          Kmon::putchar('\n');
        }
      line = end + 1;
    }
  Kmon::putchar('\n');
}
