/*
 * Checks number and time formatting, cursor navigation, line input, terminal control sequences,
 * screen size detection and the ring behind the push console. The formatters write into bounded
 * buffers whose text is compared exactly, padding included. The input tests queue keys in the
 * fixture's terminal before calling a reader, so keys that one read leaves behind reach the next.
 * Grid position, screen size and the sequence flag outlive a single call, so the order of the
 * checks matters.
 */
#include <gtest/gtest.h>

#include <string>

#include "kmon_fakes.h"
#include "kmon_format.h"
#include "kmon_screen.h"
#include "push_console.h"

namespace {

std::string time_text(Signed64 ns, bool sign)
{
  String_buf<32> b;
  Kmon::format_time(&b, ns, sign);
  return b.text();
}

TEST(Kmon_format, Durations)
{
  struct Case { Signed64 ns; bool sign; char const *text; };
  // 1000 s turns into 16:40, that is 16 minutes and 40 seconds. Hours are cut off, not rounded: 1
  // ns short of 1000 h still reads 999:59, while 7200000000000000 ns is 2000 h and gets the
  // overflow text.
  Case const cases[] = {
    { 90000000000LL, false, " 90.000 s " },        // 90 s: still seconds
    { 1500000, false, "  1.500 ms" },
    { -2000, true, "-  2.000 u " },
    { 0, true, "   0       " },
    { 999, false, "  0.999 u " },
    { 1000000000000LL, false, " 16:40 M  " },
    { 7200000000000000LL, true, ">999 h " },
    { 3599999999999999LL, false, "999:59 h  " },
    { 60000000000000LL, true, "+ 16:40 h  " },
  };
  for (Case const &c : cases)
    EXPECT_EQ(c.text, time_text(c.ns, c.sign)) << c.ns;
}

TEST(Kmon_format, NumbersAndCpuSets)
{
  String_buf<40> b;
  // The limit itself already counts as too large, although its 12 digits would just fill the
  // field.
  Kmon::format_dec12(&b, 100000000000LL, false);
  EXPECT_STREQ("    >= 10^11", b.text());
  b.clear();
  Kmon::format_dec12(&b, -42, true);
  EXPECT_STREQ("         -42", b.text());
  b.clear();
  // Without the sign flag only the magnitude is printed.
  Kmon::format_dec12(&b, -42, false);
  EXPECT_STREQ("          42", b.text());
  b.clear();
  Kmon::format_hex48(&b, 0x123456789abcLL, false);
  EXPECT_STREQ("123456789abc", b.text());
  b.clear();
  // The minus takes one of the 12 columns, which leaves 11 digits.
  Kmon::format_hex48(&b, -0x10, true);
  EXPECT_STREQ("-00000000010", b.text());

  struct Case { Mword mask; char const *text; };
  // Bit n stands for CPU n: 0x27 has bits 0, 1, 2 and 5 set. Two neighbours already form a range,
  // as 0xc000 shows.
  for (Case const &c : { Case{ 0x27, "0-2,5" }, Case{ 0x1, "0" }, Case{ 0x5, "0,2" },
                         Case{ 0xc000, "14-15" }, Case{ 0, "" }, Case{ 0xf, "0-3" } })
    {
      b.clear();
      Kmon::format_cpu_set(&b, c.mask);
      EXPECT_STREQ(c.text, b.text()) << c.mask;
    }

  // A bounded buffer keeps what fits.
  String_buf<6> small;
  small.printf("%s", "abcdefgh");
  // Five characters and the terminator fill the six bytes, so a further write must add nothing.
  small.printf("x");
  EXPECT_STREQ("abcde", small.text());
}

// Steps over a grid of 3 items a line, 2 lines a window, 4 lines in all
// (first line 0..2), last item 10: the current item after each key.
TEST(Kmon_navigation, SteppingAndWrap)
{
  // Every press continues from the position the previous one left, so the expected items hold only
  // in this order.
  unsigned first = 0, row = 0, col = 0;
  bool redraw = false;
  auto item = [&] { return 3 * (first + row) + col; };
  auto press = [&](int key) {
    EXPECT_TRUE(Kmon::std_cursor_key(key, 3, 2, 2, 10, &first, &row, &col, &redraw)) << key;
    return item();
  };
  EXPECT_EQ(1u, press('l'));
  EXPECT_EQ(2u, press(Kmon_keys::Right));
  EXPECT_EQ(3u, press('l'));               // wraps to the next line
  // Nothing in the test clears the flag, so this check must come before the first scroll.
  EXPECT_FALSE(redraw);
  EXPECT_EQ(4u, press('l'));
  EXPECT_EQ(5u, press('l'));
  EXPECT_EQ(6u, press('l'));
  EXPECT_TRUE(redraw);                     // scrolled down at the bottom
  EXPECT_EQ(1u, first);
  EXPECT_EQ(5u, press('h'));               // wraps back
  // Item 5 sits on the window's top row, so moving up scrolls and keeps column 2.
  EXPECT_EQ(2u, press('k'));
  EXPECT_EQ(0u, first);
  EXPECT_EQ(0u, press('H'));
  // The last line holds only items 9 and 10: 3 * (2 + 1) + 1 = 10.
  EXPECT_EQ(10u, press('L'));              // the last item, not the grid's end
  EXPECT_EQ(10u, press('l'));              // nothing past it
  EXPECT_EQ(10u, press('j'));
  EXPECT_EQ(4u, press('K'));               // a window back
  EXPECT_EQ(1u, press(Kmon_keys::Page_up));
  EXPECT_EQ(0u, press(Kmon_keys::Page_up));
  EXPECT_EQ(6u, press('J'));
  EXPECT_FALSE(Kmon::std_cursor_key('x', 3, 2, 2, 10, &first, &row, &col, &redraw));
  // Without a column, left and right are not navigation keys.
  EXPECT_FALSE(Kmon::std_cursor_key('h', 3, 2, 2, 10, &first, &row, nullptr, &redraw));
  EXPECT_FALSE(Kmon::std_cursor_key('j', 0, 2, 2, 10, &first, &row, &col, &redraw));
}

TEST(Kmon_input, HexAndStrings)
{
  Kmon_input_fixture f;
  Mword v = 0;
  f.term.type("12345");
  EXPECT_TRUE(Kmon_input::get_hex(&v, 4, 16, 0));  // stops after 4 digits
  EXPECT_EQ(0x1234u, v);
  // The read ended at its digit limit without a Return, and a leftover key would run into the next
  // number.
  f.term.keys.clear();
  f.term.type("x0xAb\bf\r");
  EXPECT_TRUE(Kmon_input::get_hex(&v, 8, 16, 0));  // "0x" erased, upper case ignored
  EXPECT_EQ(0xfu, v);
  f.term.type("\r");
  EXPECT_FALSE(Kmon_input::get_hex(&v, 8, 10, 0));
  EXPECT_EQ(0u, v);
  f.term.type("12\x1b");
  // ESC must leave the value alone, unlike the empty Return above, which stores 0.
  v = 7;
  EXPECT_FALSE(Kmon_input::get_hex(&v, 8, 10, '9'));
  EXPECT_EQ(7u, v);
  EXPECT_FALSE(Kmon::input.sequence_break);  // a number's ESC ends no sequence

  char buf[6] = "ab";
  // The buffer is full at "abcde", so f and g are dropped; three backspaces then lead back to "ab"
  // before the z.
  f.term.type("cdefg\b\b\bz\r");
  EXPECT_TRUE(Kmon_input::get_string(buf, sizeof(buf)));
  EXPECT_STREQ("abz", buf);
  f.term.type("\x1b");
  EXPECT_FALSE(Kmon_input::get_string(buf, sizeof(buf)));
  // ESC leaves the line: the input row is cleared, a sequence ends.
  EXPECT_TRUE(Kmon::input.sequence_break);
  EXPECT_NE(std::string::npos, f.term.out.rfind("\e[25;7H\e[K"));
}

TEST(Kmon_screen, Sequences)
{
  Kmon_input_fixture f;
  Kmon_screen::cursor(0, 0);
  Kmon_screen::cursor(3, 7);
  Kmon_screen::scroll_region(0, 0);
  Kmon_screen::scroll_region(1, 25);
  EXPECT_EQ("\e[1;1H\e[3;7H\e[r\e[1;25r", f.term.out);
}

// A terminal that answers the cursor query with scripted text.
class Answering_console final : public Console
{
public:
  int write(char const *s, size_t len) override
  {
    std::string const w(s, len);
    written += w;
    // A query uses up one scripted answer; once they run out, getchar keeps returning -1, which
    // plays a silent terminal.
    if (w.find("\e[6n") != std::string::npos && !answers.empty())
      {
        pending += answers.front();
        answers.erase(answers.begin());
      }
    return int(len);
  }
  int getchar(bool) override
  {
    if (pending.empty())
      return -1;
    // The cast keeps a byte such as 0xff from looking like the -1 for no input.
    int const c = static_cast<unsigned char>(pending[0]);
    pending.erase(0, 1);
    return c;
  }
  std::vector<std::string> answers;
  std::string pending, written;
};

TEST(Kmon_screen, SizeDetection)
{
  struct Case { std::vector<std::string> answers; unsigned height, width; };
  // The size comes from the second answer; the first only reports a cursor position.
  Case const cases[] = {
    { { "\e[5;1R", "\e[40;132R" }, 40, 132 },
    { { "\e[5;1R", "\e[24;80R" }, 25, 80 },      // kept at the smallest usable size
    { { "\e[5;1R", "\e[500;9000R" }, 99, 599 },
    { { "\e[5;1R", "\e[40;x" }, 30, 100 },       // nonsense: unchanged
    { { "junk" }, 30, 100 },
    { {}, 30, 100 },                             // no answer
  };
  Kmon_input_fixture f;
  for (Case const &c : cases)
    {
      // Starting from a size that is neither limit shows whether a bad answer left it unchanged.
      Kmon_screen::height = 30;
      Kmon_screen::width = 100;
      Answering_console uart;
      uart.answers = c.answers;
      Kmon_screen::detect_size(&uart);
      EXPECT_EQ(c.height, Kmon_screen::height) << c.answers.size();
      EXPECT_EQ(c.width, Kmon_screen::width) << c.answers.size();
    }
}

TEST(Push_console, RingAndCarriageReturn)
{
  Push_console p;
  EXPECT_EQ(0, p.char_avail());
  EXPECT_EQ(Mword(Console::In | Console::Push), p.get_attributes());
  // One push more than the ring holds: 255 characters stay, and reading starts at the first 'a',
  // so the newest is dropped, not the oldest.
  for (int i = 0; i < 256; ++i)
    p.push(char('a' + i % 26));
  int n = 0;
  for (int c; (c = p.getchar(false)) != -1; ++n)
    EXPECT_EQ('a' + n % 26, c);
  EXPECT_EQ(255, n);

  p.push('a');
  p.push('_');
  // Two characters are waiting, yet the result is 1: it is a flag, not a count.
  EXPECT_EQ(1, p.char_avail());
  EXPECT_EQ('a', p.getchar());
  EXPECT_EQ('\r', p.getchar());
  p.push('x');
  p.flush();
  EXPECT_EQ(-1, p.getchar());
}

} // namespace
