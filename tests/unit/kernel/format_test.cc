/*
 * Tests the formatter by collecting its output in a string sink and comparing it with the text
 * expected for each conversion, flag, width and precision. The last test checks the fixed-size
 * buffer sink on its own.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>

#include "format.h"

namespace {

class String_sink final : public Format_sink
{
public:
  void put(char const *s, size_t len) override { text.append(s, len); }
  std::string text;
};

// Also checks on each call that the returned count equals the number of characters put into the
// sink.
std::string fmt(char const *f, ...)
{
  String_sink sink;
  va_list args;
  va_start(args, f);
  int const n = format_output(sink, f, args);
  va_end(args);
  EXPECT_EQ(size_t(n), sink.text.size()) << f;
  return sink.text;
}

TEST(Format, Integers)
{
  EXPECT_EQ("42 -42 42 0", fmt("%d %i %u %x", 42, -42, 42u, 0u));
  EXPECT_EQ("ff FF 0xff 0XFF 17 017", fmt("%x %X %#x %#X %o %#o", 255u, 255u, 255u, 255u, 15u, 15u));
  EXPECT_EQ("-2147483648 4294967295", fmt("%d %u", INT_MIN, UINT_MAX));
  // The sign counts towards the width: -42 padded with zeros to five is -0042.
  EXPECT_EQ("[   42][42   ][00042][  -42][-0042][+42][ 42]",
            fmt("[%5d][%-5d][%05d][%5d][%05d][%+d][% d]", 42, 42, 42, -42, -42, 42, 42));
  // Precision sets the least number of digits, and 0 printed with precision 0 has none, which
  // leaves only the padding.
  EXPECT_EQ("[  007][007][   ]", fmt("[%5.3d][%.3u][%3.0d]", 7, 7u, 0));
  EXPECT_EQ("[   2a][2a   ]", fmt("[%*x][%-*x]", 5, 0x2au, 5, 0x2au));
  // A negative width argument means left-justified, as with the minus flag.
  EXPECT_EQ("[2a   ]", fmt("[%*x]", -5, 0x2au));
}

TEST(Format, LengthModifiers)
{
  EXPECT_EQ("0000beef", fmt("%08lx", 0xbeeful));
  EXPECT_EQ("  123456789abcdef0", fmt("%18llx", 0x123456789abcdef0ull));
  EXPECT_EQ("0000000100000000", fmt("%016llx", 0x100000000ull));
  EXPECT_EQ("-9223372036854775808 18446744073709551615",
            fmt("%lld %llu", LLONG_MIN, ULLONG_MAX));
  // The expected 4294967295 requires a build where long has 32 bits.
  EXPECT_EQ("-1 4294967295", fmt("%ld %lu", -1L, ULONG_MAX));
  // Values are cut to the named size first: 0x1ff becomes ff, and 0xff as a signed char is -1.
  EXPECT_EQ("ff 65535 -1", fmt("%hhx %hu %hhd", 0x1ffu, 0x1ffffu, 0xff));
  EXPECT_EQ("12 -3 ff", fmt("%zu %zd %zx", size_t(12), ptrdiff_t(-3), size_t(255)));
  // Width 12 puts nine blanks before the three characters, and substr(9) skips them.
  EXPECT_EQ("+12", fmt("%+12lld", 12ll).substr(9));
}

TEST(Format, CharsStringsPointers)
{
  EXPECT_EQ("[a][  b][c  ]", fmt("[%c][%3c][%-3c]", 'a', 'b', 'c'));
  EXPECT_EQ("[abc][  abc][abc  ][ab][(null)]",
            fmt("[%s][%5s][%-5s][%.2s][%s]", "abc", "abc", "abc", "abc", nullptr));
  EXPECT_EQ("[ abc][ab  ][abcd]", fmt("[%*.*s][%-*.*s][%.4s]", 4, 3, "abcdef", 4, 2, "abcdef", "abcdefgh"));
  EXPECT_EQ("0x1234 0x0", fmt("%p %p", reinterpret_cast<void *>(0x1234), nullptr));
  EXPECT_EQ("    0x1234", fmt("%10p", reinterpret_cast<void *>(0x1234)));
}

TEST(Format, PercentAndOddFormats)
{
  EXPECT_EQ("100% done", fmt("100%% done"));
  EXPECT_EQ("%q stays", fmt("%q stays"));
  EXPECT_EQ("ends %", fmt("ends %"));
  EXPECT_EQ("", fmt(""));
}

TEST(Format, BufferSinkTruncatesAndTerminates)
{
  char buf[8];
  Buffer_sink sink(buf, sizeof(buf));
  // Eight bytes hold seven characters and the terminator.
  sink.put("0123456789", 10);
  sink.terminate();
  EXPECT_STREQ("0123456", buf);

  char none[1] = { 'x' };
  // With size 0 not even the terminator may be written.
  Buffer_sink empty(none, 0);
  empty.put("ab", 2);
  empty.terminate();
  EXPECT_EQ('x', none[0]);
}

}
