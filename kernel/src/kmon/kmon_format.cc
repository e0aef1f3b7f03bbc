/*
 * Formats values for the debugger's views into a caller's String_buffer, picking the unit or a
 * clipped text by the size of the value. Where digits are printed apart from their sign, they come
 * from magnitude.
 */
#include "kmon_format.h"

#include "kmon_term.h"

namespace {

Unsigned64 magnitude(Signed64 v)
{
  // Negating in unsigned arithmetic keeps the most negative value defined: -2^63 gives 2^63.
  return v < 0 ? Unsigned64(0) - Unsigned64(v) : Unsigned64(v);
}

char sign_char(Signed64 v)
{
  return v < 0 ? '-' : v == 0 ? ' ' : '+';
}

}

void Kmon::format_time(String_buffer *b, Signed64 ns, bool with_sign)
{
  Unsigned64 const m = magnitude(ns);
  // From 1000 hours on only the bound is printed, without a sign; 3599999999999999 ns still prints
  // as 999:59 h.
  if (m > 3599999999999999ULL)
    {
      b->printf(">999 h ");
      return;
    }
  if (with_sign)
    b->printf("%c", sign_char(ns));
  auto ul = [](Unsigned64 v) { return static_cast<unsigned long>(v); };
  // Fractions are truncated, not rounded: 1234567890 ns prints as 1.234 s.
  if (m > 59999999999999ULL)
    b->printf("%3lu:%02lu h  ", ul(m / 3600000000000ULL), ul(m / 60000000000ULL % 60));
  else if (m > 999999999999ULL)
    b->printf("%3lu:%02lu M  ", ul(m / 60000000000ULL), ul(m / 1000000000ULL % 60));
  else if (m > 999999999ULL)
    b->printf("%3lu.%03lu s ", ul(m / 1000000000ULL), ul(m / 1000000ULL % 1000));
  else if (m >= 1000000ULL)
    b->printf("%3lu.%03lu ms", ul(m / 1000000ULL), ul(m / 1000ULL % 1000));
  else if (m == 0)
    b->printf("  0       ");
  else
    b->printf("%3lu.%03lu u ", ul(m / 1000ULL), ul(m % 1000));
}

void Kmon::format_hex48(String_buffer *b, Signed64 value, bool with_sign)
{
  if (with_sign)
    {
      // The sign takes the place of one hex digit, so 44 bits remain and both forms are twelve
      // characters wide.
      Unsigned64 const m = magnitude(value);
      b->printf("%s%03lx%08x", value < 0 ? "-" : value == 0 ? " " : "+",
                static_cast<unsigned long>((m >> 32) & 0xfff), static_cast<unsigned>(m));
      return;
    }
  Unsigned64 const v = Unsigned64(value);
  b->printf("%04lx%08x", static_cast<unsigned long>((v >> 32) & 0xffff), static_cast<unsigned>(v));
}

void Kmon::format_dec12(String_buffer *b, Signed64 value, bool with_sign)
{
  Unsigned64 const m = magnitude(value);
  // Eleven digits and a sign fill the twelve columns.
  if (m >= 100000000000ULL)
    b->printf("%12s", ">= 10^11");
  else if (with_sign && value)
    b->printf("%+12lld", static_cast<long long>(value));
  else
    b->printf("%12llu", static_cast<unsigned long long>(m));
}

void Kmon::format_cpu_set(String_buffer *b, Mword mask)
{
  char const *sep = "";
  for (unsigned cpu = 0; cpu < 16; ++cpu)
    {
      if (!(mask & (Mword(1) << cpu)))
        continue;
      unsigned last = cpu;
      while (last + 1 < 16 && (mask & (Mword(1) << (last + 1))))
        ++last;
      b->printf("%s%u", sep, cpu);
      if (last > cpu)
        b->printf("-%u", last);
      sep = ",";
      // The loop's ++cpu then skips last + 1, which is known to be clear or past the end.
      cpu = last;
    }
}

void Kmon::print_cpu_set(Mword mask)
{
  String_buf<64> b;
  format_cpu_set(&b, mask);
  putstr(b.text());
}
