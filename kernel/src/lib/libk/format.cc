/*
 * Walks the format once, passing literal text on in whole stretches and parsing each conversion
 * into a Spec and a Length. The argument is then fetched with the type that the length calls for
 * and printed by put_string or put_number. All output runs through a Writer, which counts the
 * bytes on their way to the sink. The count thus covers what a full Buffer_sink drops, and a
 * caller can tell from it that text was cut.
 */
#include "format.h"

#include <stdint.h>

namespace {

struct Spec
{
  bool left = false;
  bool plus = false;
  bool space = false;
  bool alt = false;
  bool zero = false;
  int width = 0;
  int precision = -1;
};

class Writer
{
public:
  explicit Writer(Format_sink &sink) : _sink(sink) {}

  void put(char const *s, size_t len)
  {
    if (len)
      _sink.put(s, len);
    _count += len;
  }

  // A negative n prints nothing, so callers can pass width minus length without a check when the
  // text is wider than its field.
  void pad(char c, int n)
  {
    char block[16];
    for (auto &b : block)
      b = c;
    while (n > 0)
      {
        int const k = n < int(sizeof(block)) ? n : int(sizeof(block));
        put(block, k);
        n -= k;
      }
  }

  [[nodiscard]] int count() const { return static_cast<int>(_count); }

private:
  Format_sink &_sink;
  size_t _count = 0;
};

size_t str_len(char const *s, int max)
{
  size_t n = 0;
  // The limit is tested before the byte is read, so a string printed with a precision needs no NUL
  // within that many bytes.
  while ((max < 0 || n < size_t(max)) && s[n])
    ++n;
  return n;
}

void put_string(Writer &w, Spec const &sp, char const *s)
{
  if (!s)
    s = "(null)";
  size_t const len = str_len(s, sp.precision);
  int const fill = sp.width - int(len);
  if (!sp.left)
    w.pad(' ', fill);
  w.put(s, len);
  if (sp.left)
    w.pad(' ', fill);
}

// `prefix` is the sign or the "0x" of the alternate form.
void put_number(Writer &w, Spec const &sp, uint64_t v, unsigned base,
                bool upper, char const *prefix)
{
  // Room for the longest case, 64 bits in octal, which takes 22 digits. They are produced from the
  // lowest up and printed in reverse.
  char digits[24];
  char const *const set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  int n = 0;
  // A precision of 0 prints nothing for the value 0.
  if (v || sp.precision != 0)
    do
      {
        digits[n++] = set[v % base];
        v /= base;
      }
    while (v);

  int const zeros = sp.precision > n ? sp.precision - n : 0;
  int const plen = static_cast<int>(str_len(prefix, -1));
  // The order on the line is blanks, prefix, zeros, digits. "%8.4d" with -42 has 2 digits, 2 zeros
  // and a sign, so 3 blanks lead: "   -0042". "%#08x" with 0x2a puts its 4 fill zeros behind the
  // prefix: "0x00002a".
  int fill = sp.width - n - zeros - plen;
  // Zero padding counts only without a precision and without '-'.
  bool const zero_fill = sp.zero && !sp.left && sp.precision < 0;

  if (!sp.left && !zero_fill)
    w.pad(' ', fill);
  w.put(prefix, plen);
  if (zero_fill)
    w.pad('0', fill);
  w.pad('0', zeros);
  for (int i = n - 1; i >= 0; --i)
    w.put(&digits[i], 1);
  if (sp.left)
    w.pad(' ', fill);
}

enum class Length { Int, Char, Short, Long, Long_long, Size, Max, Ptrdiff };

uint64_t unsigned_arg(va_list &args, Length l)
{
  switch (l)
    {
    // Types narrower than int arrive promoted, so they are read at full width and then cut: 300
    // under "%hhu" prints 44.
    case Length::Char: return static_cast<unsigned char>(va_arg(args, unsigned));
    case Length::Short: return static_cast<unsigned short>(va_arg(args, unsigned));
    case Length::Long: return va_arg(args, unsigned long);
    case Length::Long_long: return va_arg(args, unsigned long long);
    case Length::Size: return va_arg(args, size_t);
    case Length::Max: return va_arg(args, uintmax_t);
    case Length::Ptrdiff: return static_cast<size_t>(va_arg(args, ptrdiff_t));
    default: return va_arg(args, unsigned);
    }
}

int64_t signed_arg(va_list &args, Length l)
{
  switch (l)
    {
    // The narrowing also restores the sign: 200 under "%hhd" prints -56.
    case Length::Char: return static_cast<signed char>(va_arg(args, int));
    case Length::Short: return static_cast<short>(va_arg(args, int));
    case Length::Long: return va_arg(args, long);
    case Length::Long_long: return va_arg(args, long long);
    case Length::Size: return static_cast<ptrdiff_t>(va_arg(args, size_t));
    case Length::Max: return va_arg(args, intmax_t);
    case Length::Ptrdiff: return va_arg(args, ptrdiff_t);
    default: return va_arg(args, int);
    }
}

int read_number(char const *&p)
{
  int n = 0;
  while (*p >= '0' && *p <= '9')
    n = n * 10 + (*p++ - '0');
  return n;
}

}

int format_output(Format_sink &sink, char const *fmt, va_list ap)
{
  Writer w(sink);
  va_list args;
  // Where va_list is an array type, the parameter ap is really a pointer and cannot bind to the
  // va_list reference of the helpers. The local copy can, and their reads advance it for the
  // conversions that follow.
  va_copy(args, ap);

  char const *p = fmt;
  while (*p)
    {
      if (*p != '%')
        {
          char const *const start = p;
          while (*p && *p != '%')
            ++p;
          w.put(start, p - start);
          continue;
        }

      char const *const conv_start = p++;
      Spec sp;
      // A 0 is a flag only here, ahead of the width: "%08x" sets zero and then reads width 8,
      // while the 0 in "%10x" belongs to the number.
      for (;; ++p)
        {
          if (*p == '-') sp.left = true;
          else if (*p == '+') sp.plus = true;
          else if (*p == ' ') sp.space = true;
          else if (*p == '#') sp.alt = true;
          else if (*p == '0') sp.zero = true;
          else break;
        }
      if (*p == '*')
        {
          ++p;
          sp.width = va_arg(args, int);
          // A negative width from an argument means left-justified in its magnitude, so -6 acts
          // like "%-6".
          if (sp.width < 0)
            {
              sp.left = true;
              sp.width = -sp.width;
            }
        }
      else
        sp.width = read_number(p);
      if (*p == '.')
        {
          ++p;
          if (*p == '*')
            {
              ++p;
              sp.precision = va_arg(args, int);
              // A negative precision counts as none given; a '.' without digits, in contrast,
              // yields precision 0.
              if (sp.precision < 0)
                sp.precision = -1;
            }
          else
            sp.precision = read_number(p);
        }

      Length len = Length::Int;
      switch (*p)
        {
        case 'h':
          len = p[1] == 'h' ? Length::Char : Length::Short;
          p += p[1] == 'h' ? 2 : 1;
          break;
        case 'l':
          len = p[1] == 'l' ? Length::Long_long : Length::Long;
          p += p[1] == 'l' ? 2 : 1;
          break;
        case 'z': len = Length::Size; ++p; break;
        case 'j': len = Length::Max; ++p; break;
        case 't': len = Length::Ptrdiff; ++p; break;
        default: break;
        }

      switch (char const conv = *p)
        {
        case 'd':
        case 'i':
          {
            int64_t const v = signed_arg(args, len);
            char const *sign = v < 0 ? "-" : sp.plus ? "+" : sp.space ? " " : "";
            // Negating in unsigned arithmetic also works for the smallest 64-bit value, whose
            // magnitude no int64_t can hold.
            uint64_t const mag = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
            put_number(w, sp, mag, 10, false, sign);
            break;
          }
        case 'u':
          put_number(w, sp, unsigned_arg(args, len), 10, false, "");
          break;
        case 'o':
          put_number(w, sp, unsigned_arg(args, len), 8, false, sp.alt ? "0" : "");
          break;
        case 'x':
        case 'X':
          {
            uint64_t const v = unsigned_arg(args, len);
            char const *prefix = sp.alt && v ? (conv == 'x' ? "0x" : "0X") : "";
            put_number(w, sp, v, 16, conv == 'X', prefix);
            break;
          }
        case 'p':
          put_number(w, sp, reinterpret_cast<uintptr_t>(va_arg(args, void *)), 16,
                     false, "0x");
          break;
        case 'c':
          {
            char const c = static_cast<char>(va_arg(args, int));
            if (!sp.left)
              w.pad(' ', sp.width - 1);
            w.put(&c, 1);
            if (sp.left)
              w.pad(' ', sp.width - 1);
            break;
          }
        case 's':
          put_string(w, sp, va_arg(args, char const *));
          break;
        case '%':
          w.put("%", 1);
          break;
        default:
          // An unknown conversion is printed as it stands.
          if (!conv)
            {
              w.put(conv_start, p - conv_start);
              // The format ended inside a conversion. Leaving by continue skips the ++p below,
              // which would step over the NUL and read on past the string.
              continue;
            }
          w.put(conv_start, p + 1 - conv_start);
          break;
        }
      ++p;
    }

  va_end(args);
  return w.count();
}

void Buffer_sink::put(char const *s, size_t len)
{
  // Adding to _len, not subtracting from _size, makes a size of 0 store nothing; a size of 4 keeps
  // 3 bytes, and terminate finds its place free.
  for (size_t i = 0; i < len && _len + 1 < _size; ++i)
    _buf[_len++] = s[i];
}

void Buffer_sink::terminate()
{
  if (_size)
    _buf[_len] = '\0';
}
