/*
 * Checks the multiplexer that joins several consoles into one, and the names used to list them.
 * Output is copied to the consoles with output enabled, while input is taken from those with input
 * enabled, in registration order. Tests add fake consoles through add(), type into their input
 * queues and read their out strings. Attributes select consoles; state bits, which can be saved
 * and restored, switch their directions on and off.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "console_fakes.h"
#include "mux_console.h"

namespace {

class Mux_test : public ::testing::Test
{
protected:
  // The default position is the highest valid one and is clamped to the current count, so consoles
  // are appended in the order of the calls.
  Test_console *add(Mword attr = Console::Out | Console::In | Console::Uart,
                    Mword state = Console::Enabled, int pos = 8 - 1)
  {
    // The mux is given a raw pointer, so each console is a heap object that stays in place when
    // the vector grows.
    cons.push_back(std::make_unique<Test_console>(attr, state));
    EXPECT_EQ(1, mux.register_console(cons.back().get(), pos));
    return cons.back().get();
  }

  Mux_console mux;
  std::vector<std::unique_ptr<Test_console>> cons;
};

TEST_F(Mux_test, RegistrationLimitsAndOrder)
{
  Test_console failed(Console::Out, Console::Enabled | Console::Fail);
  EXPECT_EQ(0, mux.register_console(&failed));

  // Distinct attribute bits let find_console tell the positions apart.
  Test_console *a = add(Mword(1) << 4, Console::Enabled, 5); // clamped to 0
  Test_console *b = add(Mword(1) << 5, Console::Enabled, 0); // moves a up
  EXPECT_EQ(b, mux.find_console(Mword(1) << 5));
  mux.write("x", 1);
  EXPECT_EQ("x", a->out);

  Test_console extra;
  // Positions outside 0 to 7 are refused, not clamped, even while there is room.
  EXPECT_EQ(0, mux.register_console(&extra, 8));
  EXPECT_EQ(0, mux.register_console(&extra, -1));
  for (int i = 2; i < Mux_console::Max_consoles; ++i)
    add();
  // Position 0 is valid, so this refusal comes from the full table alone.
  EXPECT_EQ(0, mux.register_console(&extra, 0));
  EXPECT_EQ(Mux_console::Max_consoles, mux.num_consoles());
  // Position 0 is still b: the refused registrations changed nothing.
  Mword states[Mux_console::Max_consoles];
  // Giving b a state of its own makes the order visible in the saved array.
  b->set_state(Console::Inenabled);
  mux.save_states(states);
  EXPECT_EQ(Mword(Console::Inenabled), states[0]);
  EXPECT_EQ(Mword(Console::Enabled), states[1]);
}

TEST_F(Mux_test, WriteGoesToOutputEnabledConsoles)
{
  Test_console *on = add();
  Test_console *in_only = add(Console::Out | Console::In, Console::Inenabled);
  Test_console *on2 = add();
  // The result is the length of the text, not the sum over the two consoles that took it.
  EXPECT_EQ(5, mux.write("hello", 5));
  EXPECT_EQ("hello", on->out);
  EXPECT_EQ("", in_only->out);
  EXPECT_EQ("hello", on2->out);
  EXPECT_EQ(Mword(Console::Out | Console::In | Console::Uart), mux.get_attributes());
}

TEST_F(Mux_test, CharAvailOverInputConsoles)
{
  EXPECT_EQ(-1, mux.char_avail());
  Test_console *unknown = add();
  unknown->avail_unknown = true;
  EXPECT_EQ(-1, mux.char_avail());
  Test_console *empty = add();
  // One console known to be empty outweighs the unknown one, so the answer turns from -1 to 0.
  EXPECT_EQ(0, mux.char_avail());
  Test_console *disabled = add(Console::Out | Console::In, Console::Outenabled);
  disabled->type("x");
  EXPECT_EQ(0, mux.char_avail());
  empty->type("y");
  EXPECT_EQ(1, mux.char_avail());
}

TEST_F(Mux_test, GetcharTakesPendingThenConsolesInOrder)
{
  Test_console *first = add();
  Test_console *second = add();
  Test_console *off = add(Console::Out | Console::In, Console::Outenabled);
  off->type("z");
  second->type("bc");
  first->type("a");

  mux.poll_input(); // takes 'a' as pending, drops 'b'
  first->type("d");
  EXPECT_EQ('a', mux.getchar(false));
  EXPECT_EQ('d', mux.getchar(false));
  // 'c' was typed before 'd' but comes later, because the first console is read until it is empty.
  EXPECT_EQ('c', mux.getchar(false));
  EXPECT_EQ(-1, mux.getchar(false));
  EXPECT_EQ(1u, off->input.size());
}

TEST_F(Mux_test, BlockingGetcharWithoutInputConsoleGivesUp)
{
  // With no console to read from, a blocking call could wait forever, so it must return -1
  // instead.
  add(Console::Out, Console::Outenabled);
  EXPECT_EQ(-1, mux.getchar(true));
}

TEST_F(Mux_test, InputActivation)
{
  Test_console *c = add();
  mux.ignore_input();
  // The X breaks the first attempt at "input". The match starts over with "inpu" and is kept
  // between calls, so the 't' typed later completes it and 'z' is the first character delivered.
  c->type("inpXinpu");
  testing::internal::CaptureStdout();
  EXPECT_EQ(-1, mux.getchar(false));
  EXPECT_TRUE(c->input.empty()); // consumed, not delivered
  c->type("tz");
  EXPECT_EQ('z', mux.getchar(false));
  EXPECT_EQ("\nKMON: Input activated.\n", testing::internal::GetCapturedStdout());
  c->type("q");
  EXPECT_EQ('q', mux.getchar(false));
}

TEST_F(Mux_test, InputBlockedForATime)
{
  Test_console *c = add();
  Console_fakes::clock = 1000;
  mux.ignore_input_for(500);
  c->type("ab");
  // The block covers its end time, 1000 + 500, and lifts at 1501. Characters typed meanwhile are
  // dropped, which is why 'c' arrives and not 'a'.
  Console_fakes::clock = 1500;
  EXPECT_EQ(-1, mux.getchar(false));
  Console_fakes::clock = 1501;
  c->type("c");
  EXPECT_EQ('c', mux.getchar(false));
}

TEST_F(Mux_test, StateSelection)
{
  Test_console *uart = add(Console::Out | Console::In | Console::Uart);
  Test_console *push = add(Console::In | Console::Push, Console::Inenabled);
  Test_console *gzip = add(Console::Out | Console::Gzip);

  // This switches both directions on for the others: push had only input enabled and ends up fully
  // enabled.
  mux.select_all_but(Console::Gzip);
  EXPECT_EQ(Mword(Console::Enabled), uart->state());
  EXPECT_EQ(Mword(Console::Enabled), push->state());
  EXPECT_EQ(Mword(0), gzip->state());

  mux.select_only(Console::Gzip);
  EXPECT_EQ(Mword(0), uart->state());
  EXPECT_EQ(Mword(Console::Enabled), gzip->state());

  Mword saved[Mux_console::Max_consoles];
  mux.save_states(saved);
  // Input off for the push console only, other bits kept.
  push->set_state(Console::Enabled | 0x100);
  // The arguments are attributes wanted, attributes excluded, a mask of state bits to keep and
  // bits to set. Here the mask clears Inenabled and leaves Outenabled and 0x100.
  mux.change_state(Console::Push, 0, ~Mword(Console::Inenabled), 0);
  EXPECT_EQ(Mword(Console::Outenabled | 0x100), push->state());
  // Consoles with In and without Push: uart only.
  mux.change_state(Console::In, Console::Push, 0, 0x3);
  EXPECT_EQ(Mword(Console::Enabled), uart->state());
  EXPECT_EQ(Mword(Console::Enabled), gzip->state());

  // The states were saved after select_only(), so uart and push go back to 0.
  mux.restore_states(saved);
  EXPECT_EQ(Mword(0), uart->state());
  EXPECT_EQ(Mword(0), push->state());
  // One matching attribute bit is enough: gzip has no Kdb bit, yet it is found.
  EXPECT_EQ(gzip, mux.find_console(Console::Gzip | Console::Kdb));
  EXPECT_EQ(nullptr, mux.find_console(Console::Kdb));
}

TEST_F(Mux_test, ListConsoles)
{
  add(Console::Out | Console::In | Console::Uart);
  add(Console::Out | Console::Push | 0x4000, Console::Inenabled);
  add(Console::In | Console::Buffer, Console::Outenabled);
  add(0, 0);
  testing::internal::CaptureStdout();
  mux.list_consoles();
  EXPECT_EQ("  0000000b  InOut   (Enabled        )  Uart \n"
            "  00004021  Output  (Output disabled)  Push ??? \n"
            "  00000082  Input   (Input disabled )  Buffer \n"
            "  00000000          (Disabled       )  \n",
            testing::internal::GetCapturedStdout());
}

TEST(Console_names, AttributeNames)
{
  char const *const names[] = { "Direct", "Uart", "UX", "Push", "Gzip", "Buffer", "Kdb", "???" };
  // Bits 0 and 1 give the direction and have no entry here, so bit 2 maps to names[0]; bit 9 is
  // the first without a name.
  for (unsigned bit = 2; bit <= 9; ++bit)
    EXPECT_STREQ(names[bit - 2], Console::attr_name(bit)) << bit;
  EXPECT_STREQ("???", Console::attr_name(15));
  // Fail takes precedence over Enabled, and the name is padded to 15 characters to keep the list's
  // columns aligned.
  EXPECT_STREQ("FAILED!        ", Console::state_name(Console::Enabled | Console::Fail));
}

}
