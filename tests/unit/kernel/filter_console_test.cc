/*
 * Tests a console filter that turns escape sequences typed on a serial line into single key codes
 * and hands on what it does not recognise. Input is queued in a fake console, read through the
 * filter until it reports -1, and compared as a list; a global count of delays shows whether the
 * filter had to wait.
 */
#include <gtest/gtest.h>

#include <string>

#include "console_fakes.h"
#include "filter_console.h"

namespace {

class Filter_test : public ::testing::Test
{
protected:
  void SetUp() override { Console_fakes::delays = 0; }

  // Every key code and character the filter gives until the input runs dry.
  std::vector<int> keys(std::string const &typed)
  {
    serial.type(typed);
    std::vector<int> v;
    // The filter keeps a half-read sequence when this loop ends, so a later call of keys() can
    // finish it.
    for (int c; (c = filter.getchar(false)) != -1;)
      v.push_back(c);
    return v;
  }

  // Declared before the filter, which is built with its address.
  Test_console serial{Console::Out | Console::In | Console::Uart};
  Filter_console filter{&serial, 10, Console::Enabled};
};

using Keys = std::vector<int>;

TEST_F(Filter_test, LoneEscAfterTenDelays)
{
  // An ESC that nothing follows becomes 0x101 once the 10 delays given to the constructor have
  // passed.
  EXPECT_EQ(Keys{0x101}, keys("\e"));
  EXPECT_EQ(10u, Console_fakes::delays);
}

TEST_F(Filter_test, KeyTable)
{
  struct Row { char const *seq; int key; };
  Row const rows[] = {
    { "A", 0x1b8 }, { "B", 0x1b2 }, { "C", 0x1b6 }, { "D", 0x1b4 },
    { "F", 0x1b1 }, { "H", 0x1b7 }, { "P", 0x1c0 },
    { "1~", 0x1b7 }, { "7~", 0x1b7 }, { "2~", 0x1b0 }, { "3~", 0x1ae },
    { "4~", 0x1b1 }, { "8~", 0x1b1 }, { "5~", 0x1b9 }, { "6~", 0x1b3 },
    { "11~", 0x1c0 },
  };
  for (auto const &r : rows)
    for (char intro : { '[', 'O' })
      {
        std::string const seq = std::string("\e") + intro + r.seq;
        // The z shows that the sequence was consumed exactly, with no byte left over or swallowed.
        EXPECT_EQ((Keys{r.key, 'z'}), keys(seq + "z")) << seq;
      }
  EXPECT_EQ(0u, Console_fakes::delays);
}

TEST_F(Filter_test, EscWithOtherByteReplaysBoth)
{
  EXPECT_EQ((Keys{0x1b, 'x', 'y'}), keys("\exy"));
  // The second ESC starts a sequence of its own.
  EXPECT_EQ((Keys{0x1b, 0x1b8}), keys("\e\e[A"));
}

TEST_F(Filter_test, UnknownParameterIsDiscarded)
{
  EXPECT_EQ(Keys{'a'}, keys("\e[99~a"));
  serial.type("\e[99~b");
  // A blocking read has to go on past the discarded sequence to the next character.
  EXPECT_EQ('b', filter.getchar(true));
}

TEST_F(Filter_test, UnknownFinalReplaysTheSequence)
{
  EXPECT_EQ((Keys{0x1b, '[', '1', ';', '2', 'Z'}), keys("\e[1;2Z"));
}

TEST_F(Filter_test, Limits)
{
  // Only the first four parameters count, and the first selects the key.
  EXPECT_EQ(Keys{0x1ae}, keys("\e[3;12;99;7;5;6~"));

  // A replayed sequence keeps at most 32 bytes.
  std::string const digits(40, '1');
  // Of the 43 bytes typed, ESC, the bracket and 30 digits are kept; ten digits and the Z are lost.
  Keys const got = keys("\e[" + digits + "Z");
  Keys want{0x1b, '['};
  want.insert(want.end(), 30, '1');
  EXPECT_EQ(want, got);
}

TEST_F(Filter_test, NonBlockingInsideSequenceWaitsForMore)
{
  EXPECT_EQ(Keys{}, keys("\e[3"));
  EXPECT_EQ(1, filter.char_avail()); // bytes are buffered
  EXPECT_EQ(Keys{0x1ae}, keys("~"));
}

TEST_F(Filter_test, NonSerialConsoleGetsEscAtOnce)
{
  // Without the Uart attribute ESC is not held back to wait for a sequence.
  Test_console plain{Console::Out | Console::In | Console::Push};
  Filter_console f{&plain, 10, Console::Enabled};
  plain.type("\e[A");
  EXPECT_EQ(0x101, f.getchar(false));
  EXPECT_EQ('[', f.getchar(false));
  EXPECT_EQ(0u, Console_fakes::delays);
}

TEST_F(Filter_test, ForwardsToWrappedConsole)
{
  EXPECT_EQ(3, filter.write("abc", 3));
  EXPECT_EQ("abc", serial.out);
  EXPECT_EQ(serial.get_attributes(), filter.get_attributes());
  EXPECT_EQ(0, filter.char_avail());

  serial.type("x");
  serial.set_state(Console::Inenabled);
  // With only input enabled, the write still reports 3 bytes but nothing reaches the output.
  EXPECT_EQ(3, filter.write("def", 3));
  EXPECT_EQ("abc", serial.out);

  serial.set_state(Console::Outenabled);
  // An x is waiting, but with input disabled even the blocking read returns -1 at once.
  EXPECT_EQ(-1, filter.char_avail());
  EXPECT_EQ(-1, filter.getchar(true));
}

}
