#pragma once
// A console in front of a serial console that turns the ANSI escape
// sequences of cursor and function keys into single key codes.

#include "console.h"

class Filter_console final : public Console
{
public:
  // Key codes; shared with the debugger and the virtual keyboard.
  enum Key : int
  {
    Key_esc = 0x101, // ESC with nothing after it within the time-out
    Key_delete = 0x1ae,
    Key_insert = 0x1b0,
    Key_end = 0x1b1,
    Key_down = 0x1b2,
    Key_page_down = 0x1b3,
    Key_left = 0x1b4,
    Key_right = 0x1b6,
    Key_home = 0x1b7,
    Key_up = 0x1b8,
    Key_page_up = 0x1b9,
    Key_f1 = 0x1c0,
  };

  static constexpr unsigned Buffer_size = 32;
  static constexpr unsigned Max_args = 4;

  // `timeout`: how many 1 ms waits for the byte after an ESC.
  Filter_console(Console *o, unsigned timeout, Mword state = 0)
  : Console(state), _o(o), _esc_timeout(timeout)
  {}

  int write(char const *s, size_t len) override;
  int getchar(bool blocking = true) override;
  int char_avail() const override;
  Mword get_attributes() const override { return _o->get_attributes(); }

private:
  enum Decoder : Unsigned8 { Normal, Replay, Csi };

  // Non-blocking reads give up after this many rounds without a result.
  static constexpr unsigned Max_rounds = 100;
  static constexpr char Esc = 0x1b;

  void add(int c);
  [[nodiscard]] int take();
  void clear() { _pending = 0; }
  // The key of the sequence ended by `final`: 0 discards it, -1 replays it.
  [[nodiscard]] int decode(int final) const;
  // Reads the byte after an ESC: -1 when none came within the time-out.
  [[nodiscard]] int read_after_esc();

  Console *_o;
  unsigned _esc_timeout;
  Decoder _decoder = Normal;
  unsigned _pending = 0;
  unsigned char _buf[Buffer_size];
  unsigned _num_args = 0;
  Unsigned32 _args[Max_args] = {};
};
