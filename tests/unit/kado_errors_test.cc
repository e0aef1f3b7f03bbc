// The root task's error texts and exceptions.
#include <gtest/gtest.h>

#include <string>

#include "error_text.h"
#include "exceptions.h"
#include "iostream.h"

// Checks how error codes become texts, exception classes and printed messages. The text lookup
// comes first because printing relies on it: a code without a text is printed as (NULL).
TEST(Kado_errors, TextsOfTheThreeRanges)
{
  // A null text marks a gap inside a known range, such as -3. Codes outside the ranges, such as
  // -100 or 5, get the fixed "unknown" text instead.
  struct Case { long code; char const *text; };
  Case const cases[] = {
    { 0, "OK" },
    { -12, "Insufficient memory" },
    { -99, "Address not available" },
    { -3, nullptr },
    { -100, "bad, unknown runtime error" },
    { 5, "bad, unknown runtime error" },
    { -1000, "Do not reply" },
    { -1003, "Message is missing (an) argument(s)" },
    { -1004, "bad, unknown runtime error" },
    { -2000, "OK" },
    { -2005, nullptr },
    { -2017, "Map operation failed (receive phase)" },
    { -2030, nullptr },
    { -2031, "bad, unknown runtime error" },
  };
  for (Case const &c : cases)
    {
      char const *t = Qk::error_text(c.code);
      if (c.text)
        EXPECT_STREQ(t, c.text) << c.code;
      else
        EXPECT_EQ(t, nullptr) << c.code;
    }
}

TEST(Kado_errors, ThrownClassFollowsTheCode)
{
  // Names the class that was thrown. Handlers are tried in order, so Runtime_error stands last; a
  // number as the result means that no special class matched.
  auto thrown = [](long code) -> std::string {
    try
      {
        throw_runtime_error(code, "x");
      }
    catch (Qk::Out_of_memory const &) { return "oom"; }
    catch (Qk::Element_not_found const &) { return "not found"; }
    catch (Qk::Element_already_exists const &) { return "exists"; }
    catch (Qk::Bounds_error const &) { return "bounds"; }
    catch (Qk::Runtime_error const &e) { return std::to_string(e.err_no()); }
    return "none";
  };
  EXPECT_EQ(thrown(-12), "oom");
  EXPECT_EQ(thrown(-2), "not found");
  EXPECT_EQ(thrown(-17), "exists");
  EXPECT_EQ(thrown(-34), "bounds");
  EXPECT_EQ(thrown(-22), "-22");
}

TEST(Kado_errors, ExceptionTextAndLongExtras)
{
  std::string extra(100, 'e');
  Qk::Runtime_error e(-34, extra.c_str());
  // The extra text is cut to 79 characters, so a long one is shortened and not refused.
  EXPECT_EQ(std::string(e.extra_str()), std::string(79, 'e'));

  testing::internal::CaptureStdout();
  Qk::cout << Qk::Bounds_error("stack too small");
  Qk::cout << Qk::Runtime_error(-3);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Exception: Argument out of range: stack too small: backtrace ...\n"
            "Exception: (NULL): : backtrace ...\n");
}
