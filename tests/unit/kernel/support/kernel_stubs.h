#pragma once
// The kernel's fatal paths, turned into exceptions so that host tests can
// check that the kernel would stop, and with which message.

#include <stdexcept>
#include <string>

struct Kernel_panic : std::runtime_error
{
  using std::runtime_error::runtime_error;
};

// The panic message of f, or "" when it did not panic.
template<typename F>
std::string panic_of(F f)
{
  try
    {
      f();
    }
  catch (Kernel_panic const &e)
    {
      return e.what();
    }
  return "";
}

// For a fatal path that leaves global state unusable: run it in a child
// process and expect it to stop with a message matching regex.
#define EXPECT_KERNEL_DEATH(statement, regex)                            \
  EXPECT_DEATH(                                                          \
    {                                                                    \
      try                                                                \
        {                                                                \
          statement;                                                     \
        }                                                                \
      catch (Kernel_panic const &e)                                      \
        {                                                                \
          fputs(e.what(), stderr);                                       \
          abort();                                                       \
        }                                                                \
    },                                                                   \
    regex)
