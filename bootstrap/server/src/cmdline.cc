// The boot loader's command-line helpers.

#include <stdlib.h>
#include <string.h>

#include "support.h"

namespace {

bool is_space(char c)
{
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

}

char const *check_arg_str(char const *cmdline, char const *option)
{
  for (char const *s = cmdline; (s = strstr(s, option)); ++s)
    if (s == cmdline || is_space(s[-1]))
      return s;
  return nullptr;
}

char const *check_arg(char const *cmdline, char const *option)
{
  return cmdline ? check_arg_str(cmdline, option) : nullptr;
}

int parse_memvalue(char const *s, uint64_t *value, char **end)
{
  *value = strtoull(s, end, 0);
  // All ones also stands for a number too large for 64 bits.
  if (*value == 0xffffffff || *value == ~0ull)
    return 1;

  switch (**end)
    {
    case 'G':
      *value <<= 10;
      [[fallthrough]];
    case 'M':
      *value <<= 10;
      [[fallthrough]];
    case 'K': case 'k':
      *value <<= 10;
      ++*end;
      break;
    default:
      break;
    }
  return 0;
}

uint64_t maxmem_limit(char const *cmdline)
{
  char const *s = check_arg(cmdline, "-maxmem=");
  if (!s || s[8] < '0' || s[8] > '9')
    return No_ram_limit;
  uint64_t const mib = strtoull(s + 8, nullptr, 10);
  // More MiB than 64 bits of bytes hold limit nothing.
  return mib >> 44 ? No_ram_limit : mib << 20;
}
