#pragma once
// The boot loader's fatal path, turned into exceptions so that host tests
// can check that a boot would stop, and with which message.

#include <stdexcept>
#include <string>

struct Boot_panic : std::runtime_error
{
  using std::runtime_error::runtime_error;
};
// exit keeps its real meaning on the host: check it with EXPECT_EXIT.
