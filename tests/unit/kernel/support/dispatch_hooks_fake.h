#pragma once
// Host definitions of the dispatch hooks: each counts its calls per CPU so
// that tests see what the tick and the interrupt dispatch handed on.

#include <array>

namespace Dispatch_fake {

struct Calls
{
  std::array<unsigned, 17> tick_work{};
  std::array<unsigned, 17> cpu_call{};
  std::array<unsigned, 17> request{};
  std::array<unsigned, 17> debugger_stop{};
  unsigned serial_escape = 0;
};

inline Calls calls;

inline void reset() { calls = Calls(); }

}
