/*
 * Stream operators hand text and numbers to the back end, which builds digits from last to first
 * in a stack buffer and emits them with one virtual write. The number base lives in the back end,
 * so streams sharing one also share a switch to hex.
 */
#include "iostream.h"

#include <string.h>

namespace Qk {

char const hex_chars[17] = "0123456789abcdef";

// Constant-initialised, so that they hold before any static constructor.
constinit IOModifier const dec(10);
constinit IOModifier const hex(16);

// Constant initialisation also means no later constructor can wipe a back end set during another
// unit's static construction.
constinit BasicOStream cout;
constinit BasicOStream cerr;

void IOBackend::write(IOModifier m)
{
  // The 20-character buffers below rely on this: base 2 could need 64 digits.
  if (m == dec || m == hex)
    int_mode = m.base();
}

void IOBackend::write(long long value)
{
  // Enough for the longest value in base 10 with its sign.
  constexpr int Len = 20;
  char buf[Len];
  int pos = Len;
  bool const negative = value < 0;
  // Negating as unsigned keeps the most negative value defined.
  unsigned long long v = negative ? 0ULL - static_cast<unsigned long long>(value)
                                  : static_cast<unsigned long long>(value);
  do
    {
      buf[--pos] = hex_chars[v % int_mode];
      v /= int_mode;
    }
  while (v);
  if (negative)
    buf[--pos] = '-';
  write(buf + pos, Len - pos);
}

void IOBackend::write(unsigned long long value)
{
  constexpr int Len = 20;
  char buf[Len];
  int pos = Len;
  // The body runs once even for zero, giving "0".
  do
    {
      buf[--pos] = hex_chars[value % int_mode];
      value /= int_mode;
    }
  while (value);
  write(buf + pos, Len - pos);
}

void IOBackend::write(unsigned long long value, int base, int width, char pad)
{
  constexpr int Max = 30;
  char buf[Max];
  if (base < 2 || base > 16)
    base = 10;
  if (width > Max)
    width = Max;
  int pos = Max;
  do
    {
      buf[--pos] = hex_chars[value % base];
      value /= base;
    }
  while (value && pos > 0);
  // 255 in base 16, width 4, pad '0' gives "00ff".
  while (pos > Max - width)
    buf[--pos] = pad;
  write(buf + pos, Max - pos);
}

BasicOStream &BasicOStream::operator<<(char const *text)
{
  if (_backend)
    {
      if (!text)
        text = "(NULL)";
      _backend->write(text, static_cast<int>(strlen(text)));
    }
  return *this;
}

BasicOStream &BasicOStream::operator<<(IOModifier m)
{
  if (_backend)
    _backend->write(m);
  return *this;
}

BasicOStream &BasicOStream::signed_out(long long v)
{
  if (_backend)
    _backend->write(v);
  return *this;
}

BasicOStream &BasicOStream::unsigned_out(unsigned long long v)
{
  if (_backend)
    _backend->write(v);
  return *this;
}

}
