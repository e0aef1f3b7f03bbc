// The options module "J": prompt colour, direct console, screen size and
// its detection, the console list, blocking console input.
#include "init_prio.h"
#include "kernel_console.h"
#include "kmon.h"
#include "kmon_cmd.h"
#include "kmon_input.h"
#include "kmon_screen.h"
#include "kmon_term.h"

namespace {

// A letter after J may need a further value, so action works in two rounds. The first call arrives
// with args at _a.sub; a case that needs more sets fmt and args and returns More_input. The next
// call arrives with args at that field, and the address alone tells which value has been read.
class Kmon_screen_module final : public Kmon_table_module<1>
{
public:
  Kmon_screen_module() : Kmon_table_module("GENERAL", Cmds) {}

  int action(int, void *&args, char const *&fmt, int &) override;

private:
  struct Args
  {
    char sub;
    char color;
    char direct;
    int height;
    int width;
    int seconds;
  };
  // Static because Cmds holds the address of sub and the values have to survive from one call of
  // action to the next.
  static Args _a;

  static constexpr char Help[] =
    "Jc<color>\tset the Kmon prompt color, <color> must be:\n"
    "\tnN: noir(black), rR: red, gG: green, bB: blue,\n"
    "\tyY: yellow, mM: magenta, cC: cyan, wW: white;\n"
    "\tthe capital letters are for bold text.\n"
    "Jd{+|-}\ton/off Kmon output to direct console\n"
    "Jh\tset Kmon screen height\n"
    "Jw\tset Kmon screen width\n"
    "JS\tdetect screen size using ESCape sequence ESC [ 6 n\n"
    "Ji\tshow screen information\n"
    "Jo\tlist attached consoles\n"
    "J{B,b}\tJB: block input, Jb: for specified time";

  // The long name holds no blank: a typed name ends at the first one.
  static constexpr Kmon_cmd Cmds[] = {
    { 0, "J", "Kmon_options", "%c", Help, &_a.sub },
  };
};

Kmon_screen_module::Args Kmon_screen_module::_a;

int Kmon_screen_module::action(int, void *&args, char const *&fmt, int &)
{
  Kconsole &k = Kconsole::get();
  if (args == &_a.sub)
    switch (_a.sub)
      {
      case 'c':
        fmt = " promptcolor=%c";
        args = &_a.color;
        return More_input;
      case 'd':
        // Tested before the sign is asked for, so a missing console ends the command in the first
        // round.
        if (!k.find_console(Console::Direct))
          {
            Kmon::printf("\nDirect console not available\n");
            return Abort;
          }
        fmt = "%c";
        args = &_a.direct;
        return More_input;
      case 'h':
        fmt = " screenheight=%d";
        args = &_a.height;
        return More_input;
      case 'w':
        fmt = " screenwidth=%d";
        args = &_a.width;
        return More_input;
      case 'S':
      case 'H':
        // find_console may yield null here; detect_size then returns and leaves the size as it is.
        Kmon_screen::detect_size(k.find_console(Console::Uart));
        return Done;
      case 'i':
        // At a width of 80 the column count is (80 - 8) / 9 + 1 = 9.
        Kmon::printf("\nScreen dimensions: %ux%u Cols: %lu\n", Kmon_screen::width,
                     Kmon_screen::height,
                     static_cast<unsigned long>((Kmon_screen::width - 8) / 9 + 1));
        return Done;
      case 'o':
        Kmon::printf("\nConnected consoles:\n");
        k.list_consoles();
        return Done;
      case 'B':
        Kmon::printf("\nKMON: Ignoring input, enable again by typing 'input'\n");
        k.ignore_input();
        return Leave;
      case 'b':
        fmt = " seconds=%d";
        args = &_a.seconds;
        return More_input;
      default:
        return Abort;
      }

  if (args == &_a.color)
    {
      if (!Kmon::set_prompt_color(_a.color))
        {
          Kmon::putchar(_a.color);
          Kmon::printf(" - color expected (lLrRgGbByYmMcCwW)!\n");
        }
    }
  else if (args == &_a.direct)
    {
      // Any character other than '+' switches the console off.
      bool const on = _a.direct == '+';
      Kmon::printf(" Direct console %s\n", on ? "enabled" : "disabled");
      Kmon::direct_console = on;
      // Enabling passes a mask of all ones and adds Outenabled; disabling passes a mask that lacks
      // just this bit and adds nothing. Converting to Mword before the inversion keeps the upper
      // bits of the mask set.
      if (on)
        k.change_state(Console::Direct, 0, ~Mword(0), Console::Outenabled);
      else
        k.change_state(Console::Direct, 0, ~Mword(Console::Outenabled), 0);
    }
  else if (args == &_a.height)
    {
      // Compared as signed numbers, so a negative entry is refused instead of turning into a huge
      // unsigned height. A value out of range is dropped without a message.
      if (_a.height >= int(Kmon_screen::Min_height) && _a.height <= int(Kmon_screen::Max_height))
        Kmon_screen::height = unsigned(_a.height);
    }
  else if (args == &_a.width)
    {
      if (_a.width > int(Kmon_screen::Min_width) && _a.width <= int(Kmon_screen::Max_width))
        Kmon_screen::width = unsigned(_a.width);
    }
  else if (args == &_a.seconds)
    {
      // Has to come before the conversion to Unsigned64, which would turn -1 into an enormous
      // time.
      if (_a.seconds <= 0)
        {
          Kmon::printf("\nKMON: the time must be a positive number of seconds\n");
          return Done;
        }
      Kmon::printf("\nKMON: Ignoring input for %u seconds\n", unsigned(_a.seconds));
      // Widened before the multiplication: 5000 seconds give 5000000000, which no longer fits into
      // 32 bits.
      k.ignore_input_for(Unsigned64(_a.seconds) * 1000000);
      return Leave;
    }
  return Done;
}

[[gnu::constructor(Init_prio::Kmon_first + 2)]] void init_options_module()
{
  kmon_construct_static<Kmon_screen_module>();
}

}
