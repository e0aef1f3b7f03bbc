// The general commands: mode, go, help and exit.
#include "init_prio.h"
#include "kernel_console.h"
#include "kernel_exit.h"
#include "kmon_cmd.h"
#include "kmon_input.h"
#include "kmon_screen.h"
#include "kmon_term.h"

namespace {

// Flips input.short_mode, which decides from the next read on whether commands and arguments come
// as single keys or as a typed line.
class Kmon_mode_module final : public Kmon_table_module<1>
{
public:
  Kmon_mode_module() : Kmon_table_module("GENERAL", Cmds) {}

  int action(int, void *&, char const *&, int &) override
  {
    Kmon::input.short_mode = !Kmon::input.short_mode;
    // Read after the flip, so the message names the new mode and the command that leads back from
    // it.
    bool const s = Kmon::input.short_mode;
    Kmon::printf("\ntoggle mode: now in %s command mode (use '%s' to switch back)\n",
                 s ? "short" : "long", s ? "*" : "mode");
    return Done;
  }

private:
  static constexpr Kmon_cmd Cmds[] = {
    { 0, "*", "mode", "", "*|mode\tswitch long and short command mode", nullptr },
  };
};

// Leave makes execute_cmd return 0, which read_and_execute passes on after clearing
// headline_shown.
class Kmon_go_module final : public Kmon_table_module<1>
{
public:
  Kmon_go_module() : Kmon_table_module("GENERAL", Cmds) {}

  int action(int, void *&, char const *&, int &) override
  {
    Kmon::putchar('\n');
    return Leave;
  }

private:
  static constexpr Kmon_cmd Cmds[] = {
    { 0, "g", "go", "", "g\tleave kernel debugger\nReturn\tshow debug message", nullptr },
  };
};

// Two table rows share one action, which ignores the id. The ? row has no long name and no help
// text, so print_help lists only h.
class Kmon_help_module final : public Kmon_table_module<2>
{
public:
  Kmon_help_module() : Kmon_table_module("GENERAL", Cmds) {}

  int action(int, void *&, char const *&, int &) override
  {
    Kmon::print_help();
    return Done;
  }

private:
  static constexpr Kmon_cmd Cmds[] = {
    { 0, "h", "help", "", "h\tShow this help screen.", nullptr },
    { 0, "?", nullptr, "", nullptr, nullptr },
  };
};

// Ends in kernel_exit instead of handing a result to execute_cmd, so the console states, the
// scroll region and the cursor have to be set before that call.
class Kmon_exit_module final : public Kmon_table_module<1>
{
public:
  Kmon_exit_module() : Kmon_table_module("GENERAL", Cmds) {}

  int action(int, void *&, char const *&, int &) override
  {
    Kconsole &k = Kconsole::get();
    k.change_state(0, Console::Gzip | Console::Kdb, ~Mword(0), Console::Outenabled);
    k.change_state(0, Console::Push | Console::Kdb, ~Mword(0), Console::Inenabled);
    Kmon_screen::scroll_region(1, 127);
    Kmon::printf("\e[%u;%uf", Kmon_screen::height, 1u);
    Kmon_screen::cursor(127, 1);
    kernel_exit(1);
  }

private:
  static constexpr Kmon_cmd Cmds[] = {
    { 0, "^", "exit", "", "^\treboot the system", nullptr },
  };
};

// Constructed last is found first.
[[gnu::constructor(Init_prio::Kmon_first + 2)]] void init_general_modules()
{
  // Of these four, mode is therefore the first to be found and exit the last.
  kmon_construct_static<Kmon_exit_module>();
  kmon_construct_static<Kmon_help_module>();
  kmon_construct_static<Kmon_go_module>();
  kmon_construct_static<Kmon_mode_module>();
}

}
