#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console_fakes.h"
#include "kernel_console.h"
#include "kernel_exit.h"

namespace {

// Keys come from a plain input console; the push console's input is what
// the default question switches off.
Test_console keys(Console::Out | Console::In | Console::Direct);
Test_console push(Console::In | Console::Push);

Kconsole &console()
{
  Kconsole &k = test_kconsole();
  if (!k.find_console(Console::Push))
    {
      EXPECT_EQ(1, k.register_console(&keys, Mux_console::Max_consoles - 1));
      EXPECT_EQ(1, k.register_console(&push, Mux_console::Max_consoles - 1));
    }
  return k;
}

std::vector<std::string> entries;
void debugger(char const *reason) { entries.push_back(reason); }

// Runs first: the interactive question has not been installed yet, so the
// exit halts instead of resetting.
TEST(Kernel_exit, WithoutQuestionHaltsAndASecondExitHaltsAtOnce)
{
  set_exit_question(nullptr);
  testing::internal::CaptureStdout();
  EXPECT_THROW(kernel_exit(0), Kernel_halted);
  EXPECT_EQ("\nShutting down...", testing::internal::GetCapturedStdout());

  set_exit_question(default_exit_question);
  testing::internal::CaptureStdout();
  EXPECT_THROW(kernel_exit(1), Kernel_halted);
  EXPECT_EQ("", testing::internal::GetCapturedStdout());
}

TEST(Kernel_exit, DefaultQuestionSwitchesPushInputOff)
{
  console();
  push.set_state(Console::Enabled);
  push.type("p");
  keys.type("x");
  testing::internal::CaptureStdout();
  EXPECT_THROW(default_exit_question(), Board_reset);
  EXPECT_EQ("\nPress any key to reboot.\n\e[1mRebooting.\e[m\n",
            testing::internal::GetCapturedStdout());
  EXPECT_EQ(Mword(Console::Outenabled), push.state());
  EXPECT_EQ(1u, push.input.size());
  EXPECT_TRUE(keys.input.empty());
  push.input.clear();
}

TEST(Kernel_exit, InteractiveQuestionEntersDebuggerOnK)
{
  console();
  kernel_debugger_entry = debugger;
  keys.type("Kk\r");
  testing::internal::CaptureStdout();
  EXPECT_THROW(interactive_exit_question(), Board_reset);
  std::string const q = "\nReturn reboots, \"k\" enters Qk kernel debugger...\n";
  EXPECT_EQ(q + q + q + "\e[1mRebooting...\e[0m\n", testing::internal::GetCapturedStdout());
  EXPECT_EQ((std::vector<std::string>{"_exit", "_exit"}), entries);
  kernel_debugger_entry = nullptr;

  // From now on an exit resets the board.
  EXPECT_THROW(kernel_halt_or_reboot(0), Board_reset);
}

}
