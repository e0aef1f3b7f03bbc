/*
 * Checks the path of a typed key through Vkey: polled from a fake console, turned into bytes,
 * stored in a ring, optionally echoed, and taken out again by peek and consume. The fixture's type
 * feeds keys and polls, and drain empties the ring. A poll gives 1 normally and 0 when the escape
 * key ended it.
 */
#include <gtest/gtest.h>

#include <string>

#include "filter_console.h"
#include "irq_chip.h"
#include "vkey_fixture.h"

namespace {

class Counting_irq final : public Irq_base
{
public:
  Counting_irq() : Irq_base(count) {}
  void switch_mode(bool) override {}
  unsigned hits = 0;

private:
  // Irq_base passes itself to the handler, so the downcast holds because only a Counting_irq
  // registers this function.
  static void count(Irq_base *b, void *) { ++static_cast<Counting_irq *>(b)->hits; }
};

using Vkey_test = Vkey_fixture;

TEST_F(Vkey_test, KeysBecomeTheirByteSequences)
{
  using K = Filter_console;
  struct Case
  {
    int key;
    char const *bytes;
  };
  // One key may store several bytes. Newline is stored as carriage return, backspace as 0x7f, and
  // a code above one byte keeps only its low part, 0x1b5 becoming 0xb5.
  Case const cases[] = {
    { K::Key_delete, "\e[3~" }, { K::Key_insert, "\e[2~" }, { K::Key_end, "\e[4~" },
    { K::Key_down, "\e[B" },    { K::Key_page_down, "\e[6~" }, { K::Key_left, "\e[D" },
    { K::Key_right, "\e[C" },   { K::Key_home, "\e[1~" },  { K::Key_up, "\e[A" },
    { K::Key_page_up, "\e[5~" }, { K::Key_f1, "\eOP" },    { 8, "\x7f" },
    { 10, "\r" },               { 13, "\r" },              { 9, "\t" },
    { 27, "\e" },               { 'a', "a" },              { 0x1b5, "\xb5" },
  };
  for (Case const &c : cases)
    {
      SCOPED_TRACE(c.key);
      EXPECT_EQ(1, type({ c.key }));
      EXPECT_EQ(c.bytes, drain());
    }
}

TEST_F(Vkey_test, PeekAndConsumeOnAnEmptyRing)
{
  EXPECT_EQ(-1, Vkey::peek());
  // Consuming from an empty ring must not move the read position, or the keys typed next would be
  // misread.
  Vkey::consume();
  EXPECT_EQ(-1, Vkey::peek());
  ASSERT_EQ(1, type("xy"));
  EXPECT_EQ('x', Vkey::peek());
  EXPECT_EQ('x', Vkey::peek());
  Vkey::consume();
  EXPECT_EQ("y", drain());
}

TEST_F(Vkey_test, EscapeEndsThePollAfterStoringEarlierKeysAndTheIrqFiresOnce)
{
  Counting_irq irq;
  Irq_base *slot = &irq;
  // Vkey gets the address of the pointer, so changing slot later attaches or detaches the
  // interrupt without another set_irq.
  Vkey::set_irq(&slot);

  EXPECT_EQ(0, type({ 'a', Filter_console::Key_up, Filter_console::Key_esc, 'z' }));
  EXPECT_EQ(1u, irq.hits);
  EXPECT_EQ(1u, keys().input.size());   // what follows the escape key waits
  // Into a ring that is not empty: no second notification.
  EXPECT_EQ(1, Vkey::poll());
  EXPECT_EQ(1u, irq.hits);
  EXPECT_EQ("a\e[Az", drain());

  // Nothing typed, or nothing attached: no notification.
  EXPECT_EQ(1, Vkey::poll());
  slot = nullptr;
  EXPECT_EQ(1, type("b"));
  EXPECT_EQ(1u, irq.hits);
  slot = &irq;
  // The escape key stores nothing, so the ring stays empty and even an attached interrupt is not
  // raised.
  EXPECT_EQ(0, type({ Filter_console::Key_esc }));
  EXPECT_EQ(1u, irq.hits);
}

TEST_F(Vkey_test, AFullRingDropsButStillEchoes)
{
  Vkey::set_echo(Vkey::Echo_typed);
  std::string typed;
  // More than the ring's 255 usable bytes: the last 45 are dropped, the oldest stay, and the echo
  // still shows all 300.
  for (int i = 0; i < 300; ++i)
    typed += char('a' + i % 26);
  testing::internal::CaptureStdout();
  EXPECT_EQ(1, type(typed));
  EXPECT_EQ(typed, captured());
  EXPECT_EQ(typed.substr(0, 255), drain());
}

TEST_F(Vkey_test, EchoModes)
{
  struct Case
  {
    Vkey::Echo mode;
    char const *echo;
  };
  for (Case const c : { Case{ Vkey::Echo_none, "" }, Case{ Vkey::Echo_typed, "a\r\x7f" },
                        Case{ Vkey::Echo_crnl, "a\n\x7f" } })
    {
      SCOPED_TRACE(int(c.mode));
      Vkey::set_echo(c.mode);
      testing::internal::CaptureStdout();
      EXPECT_EQ(1, type({ 'a', '\n', 8 }));
      EXPECT_EQ(c.echo, captured());
      // The mode changes only the echo; the stored bytes are the same in each case.
      EXPECT_EQ("a\r\x7f", drain());
    }
}

} // namespace
