#pragma once
// Keys typed on a test console behind the kernel console, an empty virtual
// keyboard without echo at the start of each test, and its IRQ slot and
// echo mode put back afterwards.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "console_fakes.h"
#include "kernel_console.h"
#include "mux_console.h"
#include "vkey.h"

class Vkey_fixture : public ::testing::Test
{
protected:
  void SetUp() override
  {
    Kconsole &k = test_kconsole();
    static bool registered;
    if (!registered)
      {
        ASSERT_EQ(1, k.register_console(&keys(), Mux_console::Max_consoles - 1));
        registered = true;
      }
    keys().input.clear();
    saved_irq = Vkey::irq_slot();
    drain();
    Vkey::set_echo(Vkey::Echo_none);
  }

  void TearDown() override
  {
    keys().input.clear();
    drain();
    Vkey::set_irq(saved_irq);
    Vkey::set_echo(Vkey::Echo_crnl);
  }

  static Test_console &keys()
  {
    static Test_console c(Console::In | Console::Direct);
    return c;
  }

  // Types the keys and polls them into the ring; the poll's answer.
  static int type(std::initializer_list<int> codes)
  {
    keys().input.insert(keys().input.end(), codes.begin(), codes.end());
    return Vkey::poll();
  }
  static int type(std::string const &s)
  {
    keys().type(s);
    return Vkey::poll();
  }

  // Everything in the ring, which is then empty.
  static std::string drain()
  {
    std::string r;
    for (int c; (c = Vkey::peek()) != -1; Vkey::consume())
      r += char(c);
    return r;
  }

  static std::string captured()
  {
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
  }

  Irq_base *const *saved_irq = nullptr;
};
