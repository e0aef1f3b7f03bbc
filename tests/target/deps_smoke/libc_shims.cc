// The C functions that the smoke test and the two libraries call, since the
// program links no C library: what the linker asks for, no more. vsnprintf
// knows what the disassembler's printer and this test use: %d %u %x %s %e %%,
// with l or ll, a field width and the 0 flag.
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>

extern "C" {

// Copies upward one byte at a time; memmove relies on that order.
void* memcpy(void* dest, const void* src, std::size_t n) {
  auto* d = static_cast<unsigned char*>(dest);
  const auto* s = static_cast<const unsigned char*>(src);
  while (n--) {
    *d++ = *s++;
  }
  return dest;
}

void* memmove(void* dest, const void* src, std::size_t n) {
  auto* d = static_cast<unsigned char*>(dest);
  const auto* s = static_cast<const unsigned char*>(src);
  // With dest below src, an upward copy reads each byte before overwriting it, even if the ranges
  // overlap. Otherwise the loop below copies from the top down for the same reason.
  if (d < s) {
    return memcpy(dest, src, n);
  }
  while (n--) {
    d[n] = s[n];
  }
  return dest;
}

void* memset(void* dest, int c, std::size_t n) {
  auto* d = static_cast<unsigned char*>(dest);
  while (n--) {
    *d++ = static_cast<unsigned char>(c);
  }
  return dest;
}

std::size_t strlen(const char* s) {
  std::size_t n = 0;
  while (s[n]) {
    ++n;
  }
  return n;
}

int strncmp(const char* a, const char* b, std::size_t n) {
  for (; n; --n, ++a, ++b) {
    // Compared as unsigned, so that bytes from 0x80 up sort after ASCII whether or not char is
    // signed.
    const auto ca = static_cast<unsigned char>(*a);
    const auto cb = static_cast<unsigned char>(*b);
    if (ca != cb || ca == 0) {
      return ca - cb;
    }
  }
  return 0;
}

// The largest size_t serves as no limit; the comparison ends at the first difference or at the
// common terminator.
int strcmp(const char* a, const char* b) { return strncmp(a, b, static_cast<std::size_t>(-1)); }

// Fills the rest of dest with zeros, but leaves it unterminated when src has n or more characters.
char* strncpy(char* dest, const char* src, std::size_t n) {
  std::size_t i = 0;
  for (; i < n && src[i]; ++i) {
    dest[i] = src[i];
  }
  for (; i < n; ++i) {
    dest[i] = '\0';
  }
  return dest;
}

char* strrchr(const char* s, int c) {
  const char* last = nullptr;
  // Tests the terminator too before stopping, so searching for '\0' finds the end of the string.
  do {
    if (*s == static_cast<char>(c)) {
      last = s;
    }
  } while (*s++);
  return const_cast<char*>(last);
}

}  // extern "C"

namespace {

// Stores what fits (always terminated) and counts everything, as vsnprintf
// must.
class Sink final {
public:
  Sink(char* buffer, std::size_t size) : buffer_(buffer), size_(size) {}

  void put(char c) {
    // Keeps the last byte free for the terminator. With size 0 nothing is stored, so the buffer
    // may then be null.
    if (count_ + 1 < size_) {
      buffer_[count_] = c;
    }
    ++count_;
  }

  void put(const char* s, std::size_t n) {
    while (n--) {
      put(*s++);
    }
  }

  int finish() {
    if (size_ != 0) {
      // With size 4 and the text "abcdef", "abc" is stored, the terminator goes to index 3, and
      // the result is 6.
      buffer_[count_ < size_ ? count_ : size_ - 1] = '\0';
    }
    return static_cast<int>(count_);
  }

private:
  char* buffer_;
  std::size_t size_;
  std::size_t count_ = 0;
};

// Flags and width: only '0' and a field width are used.
struct Spec {
  bool zero = false;
  unsigned width = 0;
};

// Spaces go before the sign and zeros after it: -5 in width 4 gives "  -5", or "-005" with the 0
// flag. A field longer than its width is never cut.
void put_field(Sink& out, const Spec& spec, const char* sign, const char* body, std::size_t len) {
  const std::size_t sign_len = std::strlen(sign);
  const std::size_t pad = spec.width > sign_len + len ? spec.width - sign_len - len : 0;
  if (!spec.zero) {
    for (std::size_t i = 0; i < pad; ++i) out.put(' ');
  }
  out.put(sign, sign_len);
  if (spec.zero) {
    for (std::size_t i = 0; i < pad; ++i) out.put('0');
  }
  out.put(body, len);
}

// Fills text from its end, lowest digit first. The 24 bytes suffice for the 20 decimal digits of
// the largest 64-bit value, and the do loop gives 0 its one digit.
void put_number(Sink& out, const Spec& spec, bool negative, unsigned long long v, unsigned base) {
  char text[24];
  std::size_t i = sizeof text;
  do {
    text[--i] = "0123456789abcdef"[v % base];
    v /= base;
  } while (v);
  put_field(out, spec, negative ? "-" : "", text + i, sizeof text - i);
}

// d.dddddde±XX, as %e prints it.
void put_exponent(Sink& out, double v) {
  if (v < 0) {
    out.put('-');
    v = -v;
  }
  // Only a NaN differs from itself. It has to leave here, as must infinity below, which dividing
  // by 10 would never bring under 10.
  if (v != v) {
    out.put("nan", 3);
    return;
  }
  if (v > 1.7976931348623157e308) {
    out.put("inf", 3);
    return;
  }
  int exponent = 0;
  // Zero is kept out of the scaling, since multiplying it by 10 would never reach 1.
  if (v != 0) {
    while (v >= 10) {
      v /= 10;
      ++exponent;
    }
    while (v < 1) {
      v *= 10;
      --exponent;
    }
  }
  auto mantissa = static_cast<unsigned long long>(v * 1e6 + 0.5);
  // Rounding can carry into an eighth digit: 9.9999996 gives 10000000, which becomes 1000000 with
  // the exponent raised by one, printed as 1.000000e+01.
  if (mantissa >= 10000000) {
    mantissa /= 10;
    ++exponent;
  }
  Spec six;
  // Keeps leading zeros of the fraction: 1.05 gives the mantissa 1050000, whose remainder 50000
  // must print as 050000.
  six.zero = true;
  six.width = 6;
  put_number(out, Spec{}, false, mantissa / 1000000, 10);
  out.put('.');
  put_number(out, six, false, mantissa % 1000000, 10);
  out.put('e');
  Spec two;
  two.zero = true;
  two.width = 2;
  out.put(exponent < 0 ? '-' : '+');
  put_number(out, two, false, static_cast<unsigned>(exponent < 0 ? -exponent : exponent), 10);
}

}  // namespace

extern "C" int vsnprintf(char* buffer, std::size_t size, const char* format, std::va_list ap) {
  Sink out(buffer, size);
  while (*format) {
    if (*format != '%') {
      out.put(*format++);
      continue;
    }
    const char* start = format++;
    Spec spec;
    // The flag is taken before the width, so in %08x the 0 sets zero and the 8 becomes the width.
    if (*format == '0') {
      spec.zero = true;
      ++format;
    }
    while (*format >= '0' && *format <= '9') {
      spec.width = spec.width * 10 + static_cast<unsigned>(*format++ - '0');
    }
    int longs = 0;
    while (*format == 'l') {
      ++longs;
      ++format;
    }
    const char conversion = *format;
    // A format that ends inside a conversion is copied as it stands; stopping here keeps format
    // from stepping past the terminator.
    if (conversion == '\0') {
      out.put(start, static_cast<std::size_t>(format - start));
      break;
    }
    ++format;
    switch (conversion) {
      case 'd': {
        // The type read must match the argument's size, or every later argument would be read from
        // the wrong place.
        const long long v = longs >= 2 ? va_arg(ap, long long)
                            : longs  ? va_arg(ap, long)
                                     : va_arg(ap, int);
        const bool negative = v < 0;
        // Negates in unsigned arithmetic, because the lowest long long has no positive
        // counterpart.
        put_number(out, spec, negative,
                   negative ? 0ull - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v),
                   10);
        break;
      }
      case 'u':
      case 'x': {
        const unsigned long long v = longs >= 2 ? va_arg(ap, unsigned long long)
                                     : longs  ? va_arg(ap, unsigned long)
                                              : va_arg(ap, unsigned);
        put_number(out, spec, false, v, conversion == 'u' ? 10 : 16);
        break;
      }
      case 's': {
        const char* s = va_arg(ap, const char*);
        if (s == nullptr) {
          s = "(null)";
        }
        put_field(out, spec, "", s, std::strlen(s));
        break;
      }
      case 'e':
        put_exponent(out, va_arg(ap, double));
        break;
      case '%':
        out.put('%');
        break;
      default:
        // An unknown conversion is printed literally and takes no argument from ap.
        out.put(start, static_cast<std::size_t>(format - start));
        break;
    }
  }
  return out.finish();
}
