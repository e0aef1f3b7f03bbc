/*
 * Checks a ring buffer that records console output and replays its last lines or the lines
 * matching a search. Text goes in through record(), and the replay lands in the fixture's fake
 * terminal. shown() returns and clears that output, so each expectation sees only what was printed
 * since the previous one.
 */
#include <gtest/gtest.h>

#include <string>

#include "console_buffer.h"
#include "kmon_fakes.h"

namespace {

class Console_buffer_test : public ::testing::Test, public Kmon_input_fixture
{
protected:
  void record(std::string const &s) { cb.write(s.data(), s.size()); }
  std::string shown()
  {
    std::string const s = term.out;
    term.out.clear();
    return s;
  }

  char mem[64];
  Console_buffer cb;
};

TEST_F(Console_buffer_test, WithoutBufferOrText)
{
  cb.print_last(3);
  EXPECT_EQ("use -out_buf=<size> to enable output buffer\n", shown());
  cb.set_buffer(mem, sizeof(mem));
  cb.search("x");
  EXPECT_EQ("<empty>\n", shown());
}

TEST_F(Console_buffer_test, LastLinesAlsoAfterTheRingWrapped)
{
  cb.set_buffer(mem, sizeof(mem));
  for (int i = 0; i < 20; ++i)
    record("line " + std::to_string(i) + "\r\n");
  EXPECT_EQ(sizeof(mem), cb.fill());
  cb.print_last(3);
  EXPECT_EQ("line 17\r\nline 18\r\nline 19\r\n\n", shown());
  // Only the newest 64 bytes are kept, cut within a line.
  cb.print_last(0);
  std::string const all = shown();
  // Zero prints the whole ring, and the extra byte is the newline added after the replay.
  EXPECT_EQ(sizeof(mem) + 1, all.size());
  EXPECT_EQ("line 19\r\n\n", all.substr(all.size() - 10));

  cb.set_recording(false);
  record("not recorded\n");
  cb.print_last(1);
  EXPECT_EQ("line 19\r\n\n", shown());
}

TEST_F(Console_buffer_test, OneWriteLongerThanTheRing)
{
  cb.set_buffer(mem, 8);
  record("0123456789abcdef");
  cb.print_last(1);
  EXPECT_EQ("89abcdef\n", shown());
}

TEST_F(Console_buffer_test, SearchHighlightsEveryOccurrence)
{
  cb.set_buffer(mem, sizeof(mem));
  record("alpha beta\nno match\nbeta-beta\nlast beta");
  cb.search("beta");
  // The line without a match is left out, and the unterminated last line still gets its newline
  // before the closing one.
  EXPECT_EQ("alpha \e[33;1mbeta\e[m\n\e[33;1mbeta\e[m-\e[33;1mbeta\e[m\n"
            "last \e[33;1mbeta\e[m\n\n",
            shown());
}

} // namespace
