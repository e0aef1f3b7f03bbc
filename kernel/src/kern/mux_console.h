#pragma once
// A console that multiplexes up to eight registered consoles: output goes
// to every enabled one, input comes from the first that has a character.

#include "console.h"

class Mux_console : public Console
{
public:
  static constexpr int Max_consoles = 8;

  Mux_console() : Console(Enabled) {}

  int write(char const *s, size_t len) override;
  int getchar(bool blocking = true) override;
  int char_avail() const override;
  Mword get_attributes() const override;

  // Inserts `c` at `pos` (clamped to the current count); 0 when refused.
  virtual int register_console(Console *c, int pos = 0);

  // Reads what the input consoles have; the first character read is kept
  // for the next getchar, the rest are dropped.
  void poll_input();

  // For every console whose attributes have all `with` bits (0: any) and
  // none of the `without` bits: state = (state & keep) | set.
  void change_state(Mword with, Mword without, Mword keep, Mword set);
  void select_only(Mword attribute);
  void select_all_but(Mword attribute);
  [[nodiscard]] Console *find_console(Mword attribute) const;

  // The registered consoles' state words, in position order; `states`
  // holds Max_consoles words.
  void save_states(Mword *states) const;
  void restore_states(Mword const *states);

  // Input stays blocked until "input" is typed, or for `time` microseconds.
  void ignore_input() { _input_unblock = ~Unsigned64(0); }
  void ignore_input_for(Unsigned64 time);

  void list_consoles() const;

  [[nodiscard]] int num_consoles() const { return _num; }

private:
  // False while input is blocked; consumes what is typed meanwhile.
  bool check_input_activation();

  int _pending = -1;
  int _num = 0;
  Console *_cons[Max_consoles] = {};
  Unsigned64 _input_unblock = 0;
};
