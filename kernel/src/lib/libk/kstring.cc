// Built without loop-to-call rewriting: the compiler must not turn these
// loops into calls of themselves.
#include "kstring.h"

#include <stdint.h>

namespace {
// Word accesses to memory of any type.
using Word_t [[gnu::may_alias]] = uintptr_t;
constexpr size_t Word = sizeof(Word_t);
// Four words at a time: one load-multiple and one store-multiple.
struct [[gnu::may_alias]] Block { Word_t w[4]; };
constexpr size_t Block_size = sizeof(Block);
}

extern "C" {

// Words where both sides allow it, bytes elsewhere: the boot loader runs
// them with the MMU off, where every access must be aligned.
void *memcpy(void *dst, void const *src, size_t n)
{
  auto *d = static_cast<unsigned char *>(dst);
  auto const *s = static_cast<unsigned char const *>(src);
  // Equal low address bits mean that both pointers reach a word boundary together. With 8-byte
  // words and addresses ending in 3 and 0xb, five single bytes align both. Otherwise everything
  // goes through the byte loop at the end, which also copies the tail.
  if (((reinterpret_cast<uintptr_t>(d) ^ reinterpret_cast<uintptr_t>(s)) & (Word - 1)) == 0)
    {
      for (; n && (reinterpret_cast<uintptr_t>(d) & (Word - 1)); --n)
        *d++ = *s++;
      for (; n >= Block_size; n -= Block_size, d += Block_size, s += Block_size)
        *reinterpret_cast<Block *>(d) = *reinterpret_cast<Block const *>(s);
      for (; n >= Word; n -= Word, d += Word, s += Word)
        *reinterpret_cast<Word_t *>(d) = *reinterpret_cast<Word_t const *>(s);
    }
  while (n--)
    *d++ = *s++;
  return dst;
}

void *memmove(void *dst, void const *src, size_t n)
{
  auto *d = static_cast<unsigned char *>(dst);
  auto const *s = static_cast<unsigned char const *>(src);
  // The forward copy reads every word before it is overwritten when the
  // destination lies below the source.
  if (d <= s || d >= s + n)
    return memcpy(dst, src, n);

  // The destination starts inside the source, so copying runs from the end down. Going forward
  // with d = s + 1 would overwrite s[1] before it is read.
  d += n;
  s += n;
  if (((reinterpret_cast<uintptr_t>(d) ^ reinterpret_cast<uintptr_t>(s)) & (Word - 1)) == 0)
    {
      for (; n && (reinterpret_cast<uintptr_t>(d) & (Word - 1)); --n)
        *--d = *--s;
      for (; n >= Block_size; n -= Block_size)
        {
          d -= Block_size;
          s -= Block_size;
          *reinterpret_cast<Block *>(d) = *reinterpret_cast<Block const *>(s);
        }
      for (; n >= Word; n -= Word)
        {
          d -= Word;
          s -= Word;
          *reinterpret_cast<Word_t *>(d) = *reinterpret_cast<Word_t const *>(s);
        }
    }
  while (n--)
    *--d = *--s;
  return dst;
}

void *memset(void *dst, int c, size_t n)
{
  auto *d = static_cast<unsigned char *>(dst);
  auto const b = static_cast<unsigned char>(c);
  for (; n && (reinterpret_cast<uintptr_t>(d) & (Word - 1)); --n)
    *d++ = b;
  // All ones divided by 0xff is 0x01 in each byte, so the product repeats b: 0xab becomes
  // 0xabab...ab.
  Word_t const w = b * (~Word_t(0) / 0xff);
  for (; n >= Word; n -= Word, d += Word)
    *reinterpret_cast<Word_t *>(d) = w;
  while (n--)
    *d++ = b;
  return dst;
}

int memcmp(void const *a, void const *b, size_t n)
{
  auto const *x = static_cast<unsigned char const *>(a);
  auto const *y = static_cast<unsigned char const *>(b);
  // Bytes compare as unsigned, so 0x80 ranks above 0x7f; with n = 0 the result is 0.
  for (; n; --n, ++x, ++y)
    if (*x != *y)
      return *x - *y;
  return 0;
}

size_t strlen(char const *s)
{
  size_t n = 0;
  while (s[n])
    ++n;
  return n;
}

int strncmp(char const *a, char const *b, size_t n)
{
  for (; n; --n, ++a, ++b)
    {
      auto const x = static_cast<unsigned char>(*a);
      auto const y = static_cast<unsigned char>(*b);
      // The test of x stops at a common terminator, where the difference is 0, so nothing behind
      // it is read.
      if (x != y || !x)
        return x - y;
    }
  return 0;
}

int strcmp(char const *a, char const *b)
{
  // With the largest size_t as the limit, in practice a difference or the terminator ends the
  // comparison.
  return strncmp(a, b, ~size_t(0));
}

char *strcpy(char *dst, char const *src)
{
  char *d = dst;
  while ((*d++ = *src++))
    ;
  return dst;
}

// Short strings are padded with zeros up to n. With n or more characters in src no terminator is
// written: "abcd" with n = 3 leaves just the three letters.
char *strncpy(char *dst, char const *src, size_t n)
{
  size_t i = 0;
  for (; i < n && src[i]; ++i)
    dst[i] = src[i];
  for (; i < n; ++i)
    dst[i] = '\0';
  return dst;
}

char *strchr(char const *s, int c)
{
  char const ch = static_cast<char>(c);
  for (;; ++s)
    {
      // Comparing before the end test lets c = 0 find the terminator.
      if (*s == ch)
        return const_cast<char *>(s);
      if (!*s)
        return nullptr;
    }
}

char *strrchr(char const *s, int c)
{
  char const ch = static_cast<char>(c);
  char const *last = nullptr;
  for (;; ++s)
    {
      if (*s == ch)
        last = s;
      if (!*s)
        return const_cast<char *>(last);
    }
}

char *strstr(char const *haystack, char const *needle)
{
  // An empty needle matches at once: strncmp() with n = 0 returns 0, and for an empty haystack the
  // last line returns it. Near the haystack's end strncmp() stops at the terminator, so it does
  // not read on.
  size_t const n = strlen(needle);
  for (; *haystack; ++haystack)
    if (!strncmp(haystack, needle, n))
      return const_cast<char *>(haystack);
  return n ? nullptr : const_cast<char *>(haystack);
}

}
