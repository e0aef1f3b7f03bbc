/*
 * Drives the debugger's terminal with escape sequences, measures its size, and turns keys into
 * cursor moves, numbers and edited text. The height and width kept here are shared: detect_size
 * and the options command set them, and clearing and separator lines follow them. Measuring talks
 * to the serial console directly, while the other output goes through the common print functions.
 */
#include "kmon_screen.h"

#include "console.h"
#include "kmon_input.h"
#include "kmon_term.h"

unsigned Kmon_screen::height = 25;
unsigned Kmon_screen::width = 80;
// While this is null, read_answer polls its 100 times without any pause.
void (*Kmon_screen::delay_1ms)();

void Kmon_screen::cursor(unsigned row, unsigned column)
{
  Kmon::printf("\e[%u;%uH", row ? row : 1, column ? column : 1);
}

void Kmon_screen::scroll_region(unsigned top, unsigned bottom)
{
  if (!top && !bottom)
    Kmon::putstr("\e[r");
  else
    Kmon::printf("\e[%u;%ur", top, bottom);
}

// Mode 1 starts at the bottom row and prints as many newlines as there are rows, which scrolls the
// old text away. Other modes erase in place and stop one newline short of the height: at 25 rows,
// 24 newlines lead from row 1 to row 25 without scrolling.
void Kmon_screen::clear(int mode)
{
  if (mode == 1)
    {
      cursor(height, 1);
      for (unsigned i = 0; i < height; ++i)
        Kmon::putstr("\n\e[K");
      cursor(1, 1);
      return;
    }
  cursor(1, 1);
  for (unsigned i = 0; i + 1 < height; ++i)
    Kmon::putstr("\e[K\n");
  cursor(1, 1);
}

void Kmon_screen::separator()
{
  for (unsigned i = 0; i < width; ++i)
    Kmon::putchar('-');
}

namespace {

void uart_write(Console *uart, char const *s)
{
  unsigned n = 0;
  while (s[n])
    ++n;
  uart->write(s, n);
}

// The next character of a terminal answer; -1 when none comes within
// about 100 ms.
int read_answer(Console *uart)
{
  for (unsigned poll = 0; poll < 100; ++poll)
    {
      int const c = uart->getchar(false);
      if (c != -1)
        return c;
      if (Kmon_screen::delay_1ms)
        Kmon_screen::delay_1ms();
    }
  return -1;
}

// A decimal number up to `end`; false on any other character.
bool read_decimal(Console *uart, char end, unsigned *value)
{
  unsigned v = 0;
  for (unsigned digits = 0;; ++digits)
    {
      int const c = read_answer(uart);
      if (c == end && digits)
        break;
      // Five digits at most keep the value below 100000, so it cannot overflow. The -1 of a
      // timeout is below '0' and fails here too.
      if (c < '0' || c > '9' || digits >= 5)
        return false;
      v = v * 10 + unsigned(c - '0');
    }
  *value = v;
  return true;
}

template<typename T>
T clamp(T v, T lo, T hi) { return v < lo ? lo : v > hi ? hi : v; }

}

// The terminal answers with ESC [ row ; column R, so ESC[24;80R gives row 24 and column 80. The &&
// chain reads the parts in this order and stops at the first mismatch; *row may already be written
// by then.
bool Kmon_screen::query_cursor(Console *uart, unsigned *row, unsigned *column)
{
  uart_write(uart, "\e[6n");
  int const c = read_answer(uart);
  return (c == Kmon::Key_esc || c == Kmon::Key_esc_code) && read_answer(uart) == '[' && read_decimal(uart, ';', row)
         && read_decimal(uart, 'R', column);
}

void Kmon_screen::detect_size(Console *uart)
{
  if (!uart)
    return;
  // Drops pending input, which would otherwise be taken for the start of the answer.
  while (uart->getchar(false) != -1)
    ;
  unsigned row, col;
  if (!query_cursor(uart, &row, &col))
    return;
  // The terminal stops the cursor at its last row and column, so the position it reports next is
  // its size, up to 199. The old position was read beforehand because this move loses it.
  uart_write(uart, "\e[1;199r\e[199;199H");
  unsigned h, w;
  if (!query_cursor(uart, &h, &w))
    return;
  // A terminal may answer anything: keep the size usable.
  height = clamp(h, Min_height, Max_height);
  width = clamp(w, Min_width, Max_width);
  // Setting the scroll region moves the cursor home, so the old position is restored after it.
  Kmon::printf("\e[1;%ur\e[%u;%uH", height, row, col);
}

bool Kmon::std_cursor_key(int key, unsigned per_line, unsigned lines, unsigned max_first,
                          unsigned last, unsigned *first, unsigned *row, unsigned *column,
                          bool *redraw)
{
  if (!per_line || !lines)
    return false;
  // A last of 0 means that the window's full range is filled: 16 per line, 20 lines and max_first
  // 10 give 16 * 30 - 1 = 479.
  if (!last)
    last = per_line * (lines + max_first) - 1;
  unsigned const last_line = last / per_line;
  unsigned const old_first = *first;
  unsigned col = column ? *column : 0;
  // Recomputed on each use, since the cases below change *first and *row.
  auto line = [&] { return *first + *row; };
  bool handled = true;

  switch (key)
    {
    case 'h':
    case Kmon_keys::Left:
      if (!column)
        return false;
      if (col > 0)
        --col;
      else if (line() > 0)
        {
          col = per_line - 1;
          if (*row > 0)
            --*row;
          else
            --*first;
        }
      break;
    case 'l':
    case Kmon_keys::Right:
      if (!column)
        return false;
      if (per_line * line() + col >= last)
        break;
      if (col + 1 < per_line)
        ++col;
      else
        {
          col = 0;
          if (*row + 1 < lines)
            ++*row;
          else
            ++*first;
        }
      break;
    case 'k':
    case Kmon_keys::Up:
      if (*row > 0)
        --*row;
      else if (*first > 0)
        --*first;
      break;
    case 'j':
    case Kmon_keys::Down:
      if (line() >= last_line)
        break;
      if (*row + 1 < lines)
        ++*row;
      else if (*first < max_first)
        ++*first;
      break;
    case 'K':
    case Kmon_keys::Page_up:
      if (*first > 0)
        *first = *first > lines ? *first - lines : 0;
      else if (*row > 0)
        *row = 0;
      else
        col = 0;
      break;
    case 'J':
    case Kmon_keys::Page_down:
      {
        // Counts from the top of the window to the last line. With *first 10 and last_line 25 it
        // is 15, so in a window of 20 lines the cursor stops at row 15 instead of 19.
        unsigned const last_row = last_line >= *first ? last_line - *first : 0;
        if (*first < max_first)
          *first = *first + lines < max_first ? *first + lines : max_first;
        else if (*row < (last_row < lines ? last_row : lines - 1))
          *row = last_row < lines ? last_row : lines - 1;
        else
          col = line() == last_line ? last % per_line : per_line - 1;
        break;
      }
    case 'H':
    case Kmon_keys::Home:
      *first = 0;
      *row = 0;
      col = 0;
      break;
    case 'L':
    // The row may lie beyond a short list here; the correction after the switch pulls it back.
    case Kmon_keys::End:
      *first = max_first;
      *row = lines - 1;
      col = last % per_line;
      break;
    default:
      handled = false;
    }

  if (!handled)
    return false;
  // No move goes past the last item.
  if (line() > last_line)
    *row = last_line >= *first ? last_line - *first : 0;
  if (line() == last_line && col > last % per_line)
    col = last % per_line;
  if (column)
    *column = col;
  *redraw = *first != old_first;
  return true;
}

// Ends by itself once max_digits are typed, without Enter. Enter with no digits stores 0 and
// returns false; Esc returns false and leaves *value alone. A non-zero first is handled as a key
// that has already been read.
bool Kmon_input::get_hex(Mword *value, unsigned max_digits, unsigned base, int first)
{
  Mword v = 0;
  unsigned digits = 0;
  for (int c = first ? first : Kmon::console_getchar();; c = Kmon::console_getchar())
    {
      if (c == Kmon::Key_esc)
        return false;
      if (c == Kmon::Key_lf || c == Kmon::Key_cr || c == ' ')
        {
          *value = digits ? v : 0;
          return digits != 0;
        }
      if (c == Kmon::Key_bs || c == Kmon::Key_del)
        {
          if (digits)
            {
              Kmon::putstr("\b \b");
              // Takes back the last digit: 0x1a2 / 16 = 0x1a.
              v /= base;
              --digits;
            }
          continue;
        }
      unsigned d;
      if (c >= '0' && c <= '9')
        d = unsigned(c - '0');
      else if (base == 16 && c >= 'a' && c <= 'f')
        d = unsigned(c - 'a' + 10);
      else if (base == 16 && c == 'x' && digits == 1 && v == 0)
        {
          // An x after a single 0 is a prefix: the 0 is rubbed out and the count restarts, so "0x"
          // uses up none of max_digits.
          Kmon::putstr("\b \b");
          digits = 0;
          continue;
        }
      else
        continue;
      Kmon::putchar(c);
      v = v * base + d;
      if (++digits >= max_digits)
        {
          *value = v;
          return true;
        }
    }
}

// Continues with the text already in buf, which is not printed here. buf stays terminated after
// each edit, and a size of 8 takes 7 characters. After Esc the edited text remains in buf.
bool Kmon_input::get_string(char *buf, unsigned size)
{
  unsigned len = 0;
  while (len < size && buf[len])
    ++len;
  for (;;)
    {
      int const c = Kmon::console_getchar();
      if (c == Kmon::Key_cr)
        return true;
      if (c == Kmon::Key_esc)
        {
          Kmon::cancel_input();
          return false;
        }
      if (c == Kmon::Key_bs || c == Kmon::Key_del)
        {
          if (len)
            {
              buf[--len] = 0;
              Kmon::putstr("\b \b");
            }
        }
      else if (c > 0x1f && c <= 0xff && len + 1 < size)
        {
          buf[len++] = char(c);
          buf[len] = 0;
          Kmon::putchar(c);
        }
    }
}
