#pragma once
// One boot module as the loader sees it.

struct Boot_module
{
  unsigned long start;
  unsigned long end;      // exclusive
  char const *cmdline;    // may be null
};
