#pragma once
// The root pager's kernel calls on the host: stopping throws, so that a
// test sees where the root pager would have stopped.

#include <string>
#include <vector>

struct Pager0_halted
{
  std::string text;
};

struct Pager0_blocked {};

// The texts the code entered the debugger with.
extern std::vector<std::string> kdebug_entries;
