/*
 * Fans output out to the registered consoles and merges their input, walking one array in position
 * order, so the lowest position wins when several have a character. getchar first has to pass the
 * input block, then hands out the character poll_input put aside, and only then asks the consoles.
 * While input is blocked, typed characters are used up in matching the activation word; the
 * progress is kept in a file-wide counter that all instances share.
 */
#include "mux_console.h"

#include "kip_clock.h"
#include "kstdio.h"
#include "proc.h"

namespace {
// How much of the activation word has been typed so far.
unsigned input_matched;
char const Activation_word[] = "input";
}

int Mux_console::write(char const *s, size_t len)
{
  // A console's own result is ignored; the caller is told that all len bytes were written even if
  // no console is enabled.
  for (int i = 0; i < _num; ++i)
    if (_cons[i]->output_enabled())
      _cons[i]->write(s, len);
  return static_cast<int>(len);
}

int Mux_console::register_console(Console *c, int pos)
{
  if (c->failed() || _num >= Max_consoles || pos < 0 || pos >= Max_consoles)
    return 0;
  if (pos > _num)
    pos = _num;
  // Moves from the end down so that nothing is overwritten: with three consoles and pos 1, entry 2
  // goes to 3, then 1 to 2, and entry 1 is free.
  for (int i = _num; i > pos; --i)
    _cons[i] = _cons[i - 1];
  _cons[pos] = c;
  ++_num;
  return 1;
}

bool Mux_console::check_input_activation()
{
  // Zero means open; any other value is the time after which the block ends by itself.
  if (_input_unblock == 0)
    return true;
  if (_input_unblock < Kip_clock::now())
    {
      _input_unblock = 0;
      return true;
    }

  for (int i = 0; i < _num; ++i)
    {
      if (!_cons[i]->input_enabled())
        continue;
      int c;
      // Reads without blocking. The match carries over between calls, so the word may arrive in
      // pieces; what follows its last letter stays in the console for getchar.
      while ((c = _cons[i]->getchar(false)) != -1)
        {
          if (c == Activation_word[input_matched])
            ++input_matched;
          else
            input_matched = 0;
          // sizeof counts the terminating null, so the word is complete at 6 - 1 = 5 matches.
          if (input_matched == sizeof(Activation_word) - 1)
            {
              printf("\nKMON: Input activated.\n");
              _input_unblock = 0;
              input_matched = 0;
              return true;
            }
        }
    }
  return false;
}

int Mux_console::getchar(bool blocking)
{
  // Even a blocking call returns -1 at once while input is blocked.
  if (!check_input_activation())
    return -1;

  if (_pending != -1)
    {
      int const c = _pending;
      _pending = -1;
      return c;
    }

  for (;;)
    {
      bool any_input = false;
      for (int i = 0; i < _num; ++i)
        {
          if (!_cons[i]->input_enabled())
            continue;
          any_input = true;
          int const c = _cons[i]->getchar(false);
          if (c != -1)
            return c;
        }
      // Without an enabled input console a blocking call would spin forever, so it gives up too.
      if (!blocking || !any_input)
        return -1;
      Proc::pause();
    }
}

int Mux_console::char_avail() const
{
  // The result is 1 if an enabled console has a character, 0 if at least one reports none, and -1
  // if no enabled console gives either answer.
  int ret = -1;
  for (int i = 0; i < _num; ++i)
    {
      if (!_cons[i]->input_enabled())
        continue;
      int const a = _cons[i]->char_avail();
      if (a == 1)
        return 1;
      if (a == 0)
        ret = 0;
    }
  return ret;
}

Mword Mux_console::get_attributes() const
{
  Mword attr = 0;
  for (int i = 0; i < _num; ++i)
    attr |= _cons[i]->get_attributes();
  return attr;
}

void Mux_console::poll_input()
{
  for (int i = 0; i < _num; ++i)
    {
      if (!_cons[i]->input_enabled() || _cons[i]->char_avail() != 1)
        continue;
      int const c = _cons[i]->getchar(false);
      if (_pending == -1)
        _pending = c;
    }
}

void Mux_console::change_state(Mword with, Mword without, Mword keep, Mword set)
{
  for (int i = 0; i < _num; ++i)
    {
      Mword const attr = _cons[i]->get_attributes();
      // The set bits are applied after the keep mask: state 5 with keep ~1 and set 2 becomes 6.
      if ((attr & with) == with && !(attr & without))
        _cons[i]->set_state((_cons[i]->state() & keep) | set);
    }
}

void Mux_console::select_only(Mword attribute)
{
  // With several bits in attribute, a console that has some but not all of them matches neither
  // pass and keeps its state.
  change_state(attribute, 0, ~Mword(0), Enabled);
  change_state(0, attribute, ~Mword(Enabled), 0);
}

void Mux_console::select_all_but(Mword attribute)
{
  change_state(attribute, 0, ~Mword(Enabled), 0);
  change_state(0, attribute, ~Mword(0), Enabled);
}

Console *Mux_console::find_console(Mword attribute) const
{
  for (int i = 0; i < _num; ++i)
    if (_cons[i]->get_attributes() & attribute)
      return _cons[i];
  return nullptr;
}

void Mux_console::save_states(Mword *states) const
{
  // States are stored by position only, so registering a console before restore_states would hand
  // them to the wrong consoles.
  for (int i = 0; i < _num; ++i)
    states[i] = _cons[i]->state();
}

void Mux_console::restore_states(Mword const *states)
{
  for (int i = 0; i < _num; ++i)
    _cons[i]->set_state(states[i]);
}

void Mux_console::ignore_input_for(Unsigned64 time)
{
  _input_unblock = Kip_clock::now() + time;
}

void Mux_console::list_consoles() const
{
  for (int i = 0; i < _num; ++i)
    {
      Mword const attr = _cons[i]->get_attributes();
      printf("  %08lx  %s  (%s)  ", static_cast<unsigned long>(attr),
             mode_name(attr), state_name(_cons[i]->state()));
      for (unsigned bit = 2; bit < 16; ++bit)
        if (attr & (Mword(1) << bit))
          printf("%s ", attr_name(bit));
      printf("\n");
    }
}
