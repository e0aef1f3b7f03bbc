#pragma once
// Screen size and VT100 control of the debugger's terminal, cursor-key
// navigation over a grid of items, number and line input outside the
// argument parser.

#include "types.h"

class Console;

class Kmon_screen
{
public:
  static constexpr unsigned Min_height = 25, Max_height = 99;
  static constexpr unsigned Min_width = 80, Max_width = 599;

  static unsigned height;
  static unsigned width;

  static void cursor(unsigned row, unsigned column);
  static void scroll_region(unsigned top, unsigned bottom);
  static void clear(int mode);
  static void separator();

  // Asks the terminal on `uart` for its size ("\e[6n" after moving the
  // cursor far down right); keeps the old size when it does not answer.
  static void detect_size(Console *uart);
  // The cursor position the terminal reports; false when it does not.
  [[nodiscard]] static bool query_cursor(Console *uart, unsigned *row, unsigned *column);

  // Waits one millisecond while a terminal answer is awaited.
  static void (*delay_1ms)();
};

// Key codes of the escape filter for the cursor block.
namespace Kmon_keys {
enum : int
{
  Up = 0x1b8,
  Down = 0x1b2,
  Left = 0x1b4,
  Right = 0x1b6,
  Page_up = 0x1b9,
  Page_down = 0x1b3,
  Home = 0x1b7,
  End = 0x1b1,
};
}

namespace Kmon {
// Moves over a grid of `per_line` items in a window of `lines` rows whose
// first line goes up to `max_first`; `last` is the last item (0: all the
// grid). column may be null (whole lines). True for a navigation key.
[[nodiscard]] bool std_cursor_key(int key, unsigned per_line, unsigned lines,
                                  unsigned max_first, unsigned last,
                                  unsigned *first, unsigned *row, unsigned *column,
                                  bool *redraw);
}

class Kmon_input
{
public:
  // A number of at most max_digits digits in base 10 or 16; first is a
  // key already typed (0: none). False for ESC or an empty input.
  [[nodiscard]] static bool get_hex(Mword *value, unsigned max_digits, unsigned base, int first);
  // Edits the text in buf; true on carriage return, false on ESC.
  [[nodiscard]] static bool get_string(char *buf, unsigned size);
};
