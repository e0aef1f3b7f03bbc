/*
 * Checks that write_crlf turns each newline into CR LF, and how it reports failed writes and a
 * null console.
 */
#include <gtest/gtest.h>

#include "console_fakes.h"
#include "kernel_console.h"

namespace {

TEST(Crlf, NewlinesBecomeCrLf)
{
  struct Case { std::string in, out; unsigned writes; };
  Case const cases[] = {
    { "a\nb", "a\r\nb", 3 },
    { "\n\n", "\r\n\r\n", 2 },
    { "ab\n", "ab\r\n", 2 },
    { "plain", "plain", 1 },
    { "", "", 0 },
  };
  for (auto const &c : cases)
    {
      Test_console out;
      EXPECT_EQ(1, write_crlf(&out, c.in.data(), c.in.size())) << c.in;
      EXPECT_EQ(c.out, out.out) << c.in;
      EXPECT_EQ(c.writes, out.writes) << c.in;
    }
}

TEST(Crlf, FailedWriteAndMissingConsole)
{
  Test_console out;
  out.fail_writes = true;
  EXPECT_EQ(0, write_crlf(&out, "a\nb", 3));
  EXPECT_EQ(1u, out.writes); // stops at the first failure
  EXPECT_EQ(1, write_crlf(nullptr, "a\nb", 3));
}

}
