#pragma once
// The debugger's command input: short mode (one key per command) and long
// mode (typed names with completion), the argument parser that reads a
// command's arguments by its format, the pager and the prompt.

#include "kmon_cmd.h"
#include "types.h"

namespace Kmon {

enum Key : int
{
  Key_none = -1,
  Key_bs = 0x08,
  Key_tab = 0x09,
  Key_lf = 0x0a,
  Key_cr = 0x0d,
  Key_esc = 0x1b,
  Key_del = 0x7f,
  Key_esc_code = 0x101,  // ESC as the escape filter hands it out
  Key_f1 = 0x1c0,
};

// The argument reader's position in a long-mode argument text; null text:
// the keys come from the console.
struct Arg_cursor
{
  char const *text;
};

// A conversion that another unit adds to the format language (letter
// 'b'-'z'): reads into out, sets *size to the bytes it stored; non-zero
// ends parsing with that value.
using Conversion = int (*)(char letter, int *size, Arg_cursor *cur, void *out);

// Called while the keyboard is empty; null: just yield.
extern void (*idle_hook)();
// Called after every key read for the command loop (late CPUs).
extern void (*key_read_hook)();
// The architecture's say on a key that names no command: 0 leaves.
extern int (*unknown_key_hook)(int key);

struct Input_state
{
  bool short_mode = true;
  int pending_char = Key_none;    // returned first by the argument reader
  int pending_key = 0;            // a command key a view handed back
  bool headline_shown = false;
  // Set while a command sequence checks a key and when a view is left
  // with ESC: either ends the sequence.
  bool sequence_break = false;
  unsigned line_len = 0;
  char line[256] = {};
  char prompt_color[32] = "\e[32m";
};
extern Input_state input;

// Keys allowed in command sequences and the keys views hand back.
inline constexpr char Sequence_keys[] = "bEIJLMNOPSU^Z*";
inline constexpr char Handback_keys[] = "j_";

// A command that the input routines found; `leave` when short input asked
// to leave the debugger.
struct Input_result
{
  Kmon_module::Found found;
  char const *args;
  bool leave;
  bool unknown;  // a sequence's line named no command
};

[[nodiscard]] int console_getchar();
[[nodiscard]] int getchar();
[[nodiscard]] int arg_getchar(Arg_cursor *cur);
void echo(int c);

[[nodiscard]] Input_result input_short();
// In a sequence, a line that names no command ends the input.
[[nodiscard]] Input_result input_long(bool in_sequence = false);
// 0 leave, otherwise stay.
[[nodiscard]] int read_and_execute();
// 0 leave, 1 stay, 2 stay (action said 2), 3 abort, or a conversion's
// own non-zero result.
int execute_cmd(Kmon_module *m, Kmon_cmd const *c, char const *args, int pending);
// Looks text up in the current mode and runs it; true when the action
// returned 2.
bool execute_command(char const *text, int pending);
bool execute_command_mode(bool short_mode, char const *text, int pending);

// What an object argument ("%q") named: nothing, a debug id, or (typed
// after a "P") an address inside the object.
struct Object_ref
{
  enum Kind : unsigned char { None, Id, Address };
  Kind kind;
  Unsigned64 value;
};
// Reads it: at most 19 hexadecimal digits, "P" only first; line feed,
// carriage return or blank end it. Kmon_module::Done, or Abort on ESC.
[[nodiscard]] int read_object_ref(Arg_cursor *cur, Object_ref *ref);

[[nodiscard]] bool handle_view_key(int key);
// A view or an input left with ESC: clears the input row and stops a
// command sequence that runs.
void cancel_input();
[[nodiscard]] bool register_conversion(char letter, Conversion handler);

// Counts a line of long output; false when the operator aborts.
[[nodiscard]] bool pager(unsigned &counter);
// The help listing of every category and module.
void print_help();

// The bottom row: the prompt (or title), the formatted text and the
// right-aligned text, cut to the screen width.
void print_status_line(char const *title, char const *right_text, char const *fmt, ...)
  __attribute__((format(printf, 3, 4)));

void print_prompt();
[[nodiscard]] unsigned prompt_width();
void prompt_color_on();
void prompt_color_off();
void reprint_prompt();
[[nodiscard]] unsigned visible_width(char const *s);
[[nodiscard]] bool set_prompt_color(char letter);

// An object that adds to the prompt (the thread module's current thread).
class Prompt_ext
{
public:
  Prompt_ext();
  virtual void print() = 0;
  virtual void update() = 0;
  static void update_all();

  Prompt_ext *next;
  static Prompt_ext *list;

protected:
  ~Prompt_ext() = default;
};

}
