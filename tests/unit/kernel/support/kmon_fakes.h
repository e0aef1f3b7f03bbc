#pragma once
// A scripted keyboard and a recording screen for the debugger's input and
// output routines, and a module that records what its action got.

#include <deque>
#include <string>
#include <vector>

#include "kmon_cmd.h"
#include "kmon_input.h"
#include "kmon_term.h"

class Script_term final : public Kmon_term
{
public:
  Script_term() { Kmon_term::term = this; }
  ~Script_term() { Kmon_term::term = nullptr; }

  // Keys; a key code above 0xff is pushed with key().
  void type(std::string const &s)
  {
    for (char c : s)
      keys.push_back(static_cast<unsigned char>(c));
  }
  void key(int k) { keys.push_back(k); }

  int getchar() override;
  void write(char const *s, size_t len) override { out.append(s, len); }

  std::deque<int> keys;
  std::string out;
};

// The debugger's input state reset for each test, the terminal set.
class Kmon_input_fixture
{
public:
  Kmon_input_fixture();
  ~Kmon_input_fixture();
  Script_term term;
};

class Recording_module final : public Kmon_module
{
public:
  Recording_module(char const *category, std::vector<Kmon_cmd> cmds)
  : Kmon_module(category), table(std::move(cmds))
  {}

  int action(int id, void *&args, char const *&fmt, int &pending) override
  {
    calls.push_back(id);
    if (next_format && rounds++ == 0)
      {
        fmt = next_format;
        args = next_args;
        (void)pending;
        return next_result;
      }
    return result;
  }
  [[nodiscard]] int num_cmds() const override { return int(table.size()); }
  [[nodiscard]] Kmon_cmd const *cmds() const override { return table.data(); }

  std::vector<Kmon_cmd> table;
  std::vector<int> calls;
  int result = Done;
  // A first round that asks for more input.
  char const *next_format = nullptr;
  void *next_args = nullptr;
  int next_result = More_input;
  int rounds = 0;
};
