// The boot loader's option matching and memory values.
#include <gtest/gtest.h>

#include "support.h"

// `pos` is the offset of the match in the command line, with -1 for a null result. In "bootstrap
// x-wait -wait" the hit inside the word at 11 is passed over for the one at 17; a tab separates
// words as well as a space.
TEST(Check_arg, FindsOptionsOnlyAtWordStarts)
{
  struct Case { char const *cmdline; char const *option; int pos; };
  Case const cases[] = {
    {"bootstrap -wait", "-wait", 10},
    {"-wait", "-wait", 0},
    {"bootstrap x-wait", "-wait", -1},
    {"bootstrap x-wait -wait", "-wait", 17},
    {"bootstrap\t-noserial", "-noserial", 10},
    {"bootstrap -modaddr 0x2000", "-wait", -1},
  };
  for (auto const &c : cases)
    {
      char const *r = check_arg(c.cmdline, c.option);
      EXPECT_EQ(r ? r - c.cmdline : -1, c.pos) << c.cmdline;
    }
  EXPECT_EQ(check_arg(nullptr, "-wait"), nullptr);
}

// `rest` is the character at which parsing stopped. A leading 0 means octal, so "010" is 8, and a
// lower-case m is no suffix: "12m" stays 12.
TEST(Parse_memvalue, ReadsBasesAndSuffixes)
{
  struct Case { char const *text; uint64_t value; char rest; };
  Case const cases[] = {
    {"64M@0", 64ul << 20, '@'},
    {"0x1000", 0x1000, 0},
    {"010", 8, 0},
    {"4k", 4096, 0},
    {"4K", 4096, 0},
    {"1G", 1ul << 30, 0},
    {"4G", 4ull << 30, 0},
    {"0x100000000", 1ull << 32, 0},
    {"12m", 12, 'm'},
  };
  for (auto const &c : cases)
    {
      uint64_t v;
      char *end;
      EXPECT_EQ(parse_memvalue(c.text, &v, &end), 0) << c.text;
      EXPECT_EQ(v, c.value) << c.text;
      EXPECT_EQ(*end, c.rest) << c.text;
    }

  uint64_t v;
  char *end;
  // Refused with 1 although the larger 0x100000000 above is accepted.
  EXPECT_EQ(parse_memvalue("0xffffffff", &v, &end), 1);
  EXPECT_EQ(parse_memvalue("0x10000000000000000", &v, &end), 1);
}

// A missing or unusable number must give No_ram_limit; a limit of 0 would leave no memory.
TEST(Maxmem_limit, TakesOnlyDecimalMebibytes)
{
  struct Case { char const *cmdline; uint64_t limit; };
  Case const cases[] = {
    {"bootstrap -maxmem=512", 512ull << 20},
    {"bootstrap -maxmem=8192 -wait", 8192ull << 20},
    {"bootstrap", No_ram_limit},
    {"bootstrap -maxmem=", No_ram_limit},
    {"bootstrap -maxmem= -wait", No_ram_limit},
    {"bootstrap -maxmem=abc", No_ram_limit},
    {"bootstrap -maxmem=-1", No_ram_limit},
    {"bootstrap x-maxmem=512", No_ram_limit},
  };
  for (auto const &c : cases)
    EXPECT_EQ(maxmem_limit(c.cmdline), c.limit) << c.cmdline;
  EXPECT_EQ(maxmem_limit(nullptr), No_ram_limit);
}
