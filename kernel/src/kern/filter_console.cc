/*
 * Passes bytes through from the wrapped console and folds sequences that start with ESC [ or ESC O
 * into one key code. getchar() is a state machine: Normal looks for an ESC, Csi gathers arguments
 * up to a final byte, and Replay hands the bytes of an unknown sequence back through take(). The
 * held bytes and the state are members, so a sequence may span several calls.
 */
#include "filter_console.h"

#include "delay.h"

int Filter_console::write(char const *s, size_t len)
{
  // Reports the whole length as written, so callers see disabled output as success.
  if (!_o->output_enabled())
    return static_cast<int>(len);
  return _o->write(s, len);
}

int Filter_console::char_avail() const
{
  if (!_o->input_enabled())
    return -1;
  if (_pending)
    return 1;
  return _o->char_avail();
}

void Filter_console::add(int c)
{
  if (_pending < Buffer_size)
    _buf[_pending++] = static_cast<unsigned char>(c);
}

int Filter_console::take()
{
  int const c = _buf[0];
  --_pending;
  for (unsigned i = 0; i < _pending; ++i)
    _buf[i] = _buf[i + 1];
  // Emptying the buffer ends the replay; getchar() tests the state right after this call.
  if (!_pending)
    _decoder = Normal;
  return c;
}

int Filter_console::read_after_esc()
{
  // A time-out of 2 gives three reads with two delays between them; 0 gives a single read.
  for (unsigned waited = 0;; ++waited)
    {
      int const c = _o->getchar(false);
      if (c != -1)
        return c;
      if (waited == _esc_timeout)
        return -1;
      Delay::delay(1);
    }
}

int Filter_console::decode(int final) const
{
  switch (final)
    {
    case 'A': return Key_up;
    case 'B': return Key_down;
    case 'C': return Key_right;
    case 'D': return Key_left;
    case 'F': return Key_end;
    case 'H': return Key_home;
    case 'P': return Key_f1;
    case '~':
      // ESC [ 3 ~ arrives with _args[0] = 3 and gives Key_delete. An unlisted number is swallowed.
      switch (_args[0])
        {
        case 1: case 7: return Key_home;
        case 2: return Key_insert;
        case 3: return Key_delete;
        case 4: case 8: return Key_end;
        case 5: return Key_page_up;
        case 6: return Key_page_down;
        case 11: return Key_f1;
        default: return 0;
        }
    default:
      return -1;
    }
}

int Filter_console::getchar(bool blocking)
{
  if (!_o->input_enabled())
    return -1;

  for (unsigned round = 0; blocking || round < Max_rounds; ++round)
    {
      int c;
      if (_decoder == Replay)
        {
          c = take();
          // The last byte of a replay is looked at like a fresh one.
          if (_decoder == Replay)
            return c;
        }
      else if ((c = _o->getchar(blocking)) == -1)
        {
          // A gap inside a sequence uses up one round; after the last, the state stays Csi and the
          // next call continues.
          if (_decoder == Csi && !blocking)
            continue;
          return -1;
        }

      if (_decoder == Normal)
        {
          if (c != Esc)
            return c;
          add(c);
          Mword const attr = _o->get_attributes();
          if (!(attr & (Uart | Ux)) || !_o->input_enabled())
            {
              clear();
              return Key_esc;
            }
          c = read_after_esc();
          if (c == -1)
            {
              clear();
              return Key_esc;
            }
          add(c);
          if (c == '[' || c == 'O')
            {
              _num_args = 0;
              for (auto &a : _args)
                a = 0;
              _decoder = Csi;
            }
          else
            _decoder = Replay;
          continue;
        }

      // Inside a control sequence.
      add(c);
      if (c >= '0' && c <= '9')
        {
          // Arguments past the fourth are read but not stored.
          if (_num_args < Max_args)
            _args[_num_args] = _args[_num_args] * 10 + (c - '0');
          continue;
        }
      if (c == ';')
        {
          ++_num_args;
          continue;
        }
      int const key = decode(c);
      if (key == -1)
        {
          _decoder = Replay;
          continue;
        }
      _decoder = Normal;
      clear();
      if (key)
        return key;
    }
  return -1;
}
