#pragma once
// Host stand-ins for what the console layer takes from the timer and the
// board: a settable KIP clock, a delay that only counts, and a halt and a
// reset that throw, so that a test sees how the kernel would end.

#include <deque>
#include <string>

#include "console.h"
#include "types.h"

namespace Console_fakes {
inline Unsigned64 clock;
inline unsigned delays;
}

struct Kernel_halted {};
struct Board_reset {};

// A console that records what it is given and hands out scripted input.
class Test_console final : public Console
{
public:
  explicit Test_console(Mword attributes = Out | In | Uart, Mword state = Enabled)
  : Console(state), _attr(attributes)
  {}

  int write(char const *s, size_t len) override
  {
    out.append(s, len);
    ++writes;
    return fail_writes ? -1 : static_cast<int>(len);
  }

  int getchar(bool) override
  {
    if (input.empty())
      return -1;
    int const c = input.front();
    input.pop_front();
    return c;
  }

  int char_avail() const override { return avail_unknown ? -1 : !input.empty(); }
  Mword get_attributes() const override { return _attr; }

  void type(std::string const &s) { input.insert(input.end(), s.begin(), s.end()); }

  std::string out;
  std::deque<int> input;
  unsigned writes = 0;
  bool fail_writes = false;
  bool avail_unknown = false;

private:
  Mword _attr;
};

class Kconsole;
// The kernel console of the test process, built on first use.
Kconsole &test_kconsole();
