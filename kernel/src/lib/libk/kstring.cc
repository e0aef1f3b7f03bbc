// Built without loop-to-call rewriting: the compiler must not turn these
// loops into calls of themselves.
#include "kstring.h"

extern "C" {

void *memcpy(void *dst, void const *src, size_t n)
{
  auto *d = static_cast<unsigned char *>(dst);
  auto const *s = static_cast<unsigned char const *>(src);
  while (n--)
    *d++ = *s++;
  return dst;
}

void *memmove(void *dst, void const *src, size_t n)
{
  auto *d = static_cast<unsigned char *>(dst);
  auto const *s = static_cast<unsigned char const *>(src);
  if (d < s || d >= s + n)
    while (n--)
      *d++ = *s++;
  else
    while (n--)
      d[n] = s[n];
  return dst;
}

void *memset(void *dst, int c, size_t n)
{
  auto *d = static_cast<unsigned char *>(dst);
  while (n--)
    *d++ = static_cast<unsigned char>(c);
  return dst;
}

int memcmp(void const *a, void const *b, size_t n)
{
  auto const *x = static_cast<unsigned char const *>(a);
  auto const *y = static_cast<unsigned char const *>(b);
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
      if (x != y || !x)
        return x - y;
    }
  return 0;
}

int strcmp(char const *a, char const *b)
{
  return strncmp(a, b, ~size_t(0));
}

char *strcpy(char *dst, char const *src)
{
  char *d = dst;
  while ((*d++ = *src++))
    ;
  return dst;
}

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
  size_t const n = strlen(needle);
  for (; *haystack; ++haystack)
    if (!strncmp(haystack, needle, n))
      return const_cast<char *>(haystack);
  return n ? nullptr : const_cast<char *>(haystack);
}

}
