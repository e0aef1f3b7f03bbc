/*
 * Turns keys or typed lines into debugger commands and collects their arguments. read_and_execute
 * gets a command from input_short or input_long, then execute_cmd walks its format string, fills
 * the argument buffer and calls the module's action. The argument readers fetch characters through
 * arg_getchar, so the same conversions serve both modes. Mode, pushed-back keys and the edited
 * line live in the shared input state. Prompt, help, paging and the status line are printed here
 * too.
 */
#include "kmon_input.h"

#include "kmon_screen.h"
#include "kmon_term.h"
#include "kstring.h"
#include "string_buffer.h"

namespace Kmon {
void (*idle_hook)();
// Called by getchar after a key has arrived; characters read through arg_getchar do not trigger
// it.
void (*key_read_hook)();
int (*unknown_key_hook)(int key);
Input_state input;
Prompt_ext *Prompt_ext::list;
}

namespace {

Kmon::Conversion conversions[26];

constexpr bool is_printable(int c) { return c >= 0x20 && c < 0x7f; }

void erase_char()
{
  Kmon::putstr("\b \b");
}

int digit_value(int c)
{
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  // 99 is above every base used here, so one comparison with the base rejects non-digits.
  return 99;
}

// Writes v cut to size bytes; a null out drops it. memcpy is used because out may sit at any
// offset, for example behind a single byte stored by %c.
void store(void *out, Unsigned64 v, int size)
{
  if (!out)
    return;
  switch (size)
    {
    case 2: { Unsigned16 const x = Unsigned16(v); memcpy(out, &x, 2); break; }
    case 8: memcpy(out, &v, 8); break;
    default: { Unsigned32 const x = Unsigned32(v); memcpy(out, &x, 4); break; }
    }
}

// A number by conversion letter `conv`: Kmon_module::Done or Abort.
int read_number(char conv, unsigned width, int size, Kmon::Arg_cursor *cur, void *out)
{
  bool const is_signed = conv == 'd' || conv == 'i';
  bool const auto_base = conv == 'i';
  unsigned base = conv == 'o' ? 8 : (conv == 'd' || conv == 'u' || conv == 'i') ? 10 : 16;
  unsigned max_digits = 0;
  if (conv == 'x' || conv == 'X')
    max_digits = size == 2 ? 4 : size == 8 ? 16 : 8;
  else if (conv == 'p')
    max_digits = 8;
  if (conv == 'o')
    Kmon::echo('0');

  // What was typed, so that an erase knows what it takes back.
  constexpr unsigned Max_typed = 64;
  char typed[Max_typed];
  unsigned n = 0, digits = 0;
  bool neg = false;
  Unsigned64 v = 0;
  for (;;)
    {
      int const k = Kmon::arg_getchar(cur);
      if (k == Kmon::Key_lf || k == Kmon::Key_cr || k == ' ')
        {
          // An empty number cancels the command; an empty string in read_string does not.
          if (n == 0)
            return Kmon_module::Abort;
          break;
        }
      if (k == Kmon::Key_esc)
        return Kmon_module::Abort;
      if (k == Kmon::Key_bs || k == Kmon::Key_del)
        {
          if (n == 0)
            continue;
          // Erasing undoes what the character did when typed: a sign or prefix changes only neg or
          // base back, a digit is divided out. Taking the x from 0x returns to base 8, taking that
          // 0 returns to base 10.
          char const gone = typed[--n];
          if (Kmon::input.short_mode)
            erase_char();
          if (gone == '-')
            neg = false;
          else if (auto_base && gone == '0' && n == (neg ? 1u : 0u) && base == 8)
            base = 10;
          else if (auto_base && (gone == 'x' || gone == 'X') && base == 16 && digits == 0)
            base = 8;
          else
            {
              v /= base;
              --digits;
            }
          continue;
        }
      if (k < 0x20 || k > 0xff || n >= Max_typed)
        continue;

      // Index of the first character after the sign. With %i, -0x1f runs as follows: '-' sets neg,
      // '0' at n = 1 selects base 8, 'x' at n = 2 selects base 16, v becomes 1 and then 31, and
      // -31 is stored.
      unsigned const lead = neg ? 1 : 0;
      if (k == '-' && is_signed && n == 0)
        {
          neg = true;
        }
      else if (auto_base && k == '0' && n == lead && base == 10)
        {
          base = 8;
        }
      else if (auto_base && (k == 'x' || k == 'X') && base == 8 && digits == 0 && n == lead + 1)
        {
          base = 16;
        }
      else if (!auto_base && (k == 'x' || k == 'X') && n == 1 && digits == 1 && v == 0
               && typed[0] == '0')
        {
          // "0x" may be typed in front of a number: the 0 goes again.
          erase_char();
          n = digits = 0;
          continue;
        }
      else if (unsigned(digit_value(k)) < base)
        {
          v = v * base + unsigned(digit_value(k));
          ++digits;
        }
      else
        continue;
      typed[n++] = char(k);
      Kmon::echo(k);
      if ((width && n >= width) || (max_digits && digits >= max_digits))
        break;
    }
  store(out, neg ? Unsigned64(-Signed64(v)) : v, size);
  return Kmon_module::Done;
}

// A string of at most width - 1 characters into width bytes; complete is
// the correction function of "%S" (null for "%s").
using Complete_fn = void (*)(char *text, unsigned width, int key);

// The width must not be 0, as out[width - 1] is written; execute_cmd skips such a conversion. With
// a null out the keys are still consumed and echoed but stored nowhere.
int read_string(unsigned width, Kmon::Arg_cursor *cur, char *out, Complete_fn complete)
{
  unsigned len = 0;
  if (out)
    out[0] = 0;
  for (;;)
    {
      int const k = Kmon::arg_getchar(cur);
      if (k == Kmon::Key_lf || k == Kmon::Key_cr || k == ' ')
        break;
      if (k == Kmon::Key_esc)
        return Kmon_module::Abort;
      if (k == Kmon::Key_bs || k == Kmon::Key_del)
        {
          if (len)
            {
              --len;
              if (out)
                out[len] = 0;
              if (Kmon::input.short_mode)
                erase_char();
            }
        }
      else if (is_printable(k) && len + 1 < width)
        {
          if (out)
            {
              out[len] = char(k);
              out[len + 1] = 0;
            }
          ++len;
          Kmon::echo(k);
        }
      // Runs after each key that did not end the string, ignored keys included, so complete can
      // react to keys that are not text. It edits out in place; afterwards only the difference in
      // length is erased or echoed.
      if (complete && out)
        {
          complete(out, width, k);
          out[width - 1] = 0;
          unsigned const now = strlen(out);
          for (; len > now; --len)
            if (Kmon::input.short_mode)
              erase_char();
          for (; len < now; ++len)
            Kmon::echo(out[len]);
        }
    }
  if (out)
    {
      out[len] = 0;
      out[width - 1] = 0;
    }
  return Kmon_module::Done;
}

} // namespace

// A pushed-back character comes first; otherwise this polls, running idle_hook between tries,
// until the terminal has a key. ESC is returned as Key_esc, the value the other readers test.
int Kmon::console_getchar()
{
  if (input.pending_char != Key_none)
    {
      int const c = input.pending_char;
      input.pending_char = Key_none;
      return c;
    }
  for (;;)
    {
      int const c = Kmon_term::term ? Kmon_term::term->getchar() : Key_none;
      if (c != Key_none)
        return c == Key_esc_code ? Key_esc : c;
      if (idle_hook)
        idle_hook();
    }
}

int Kmon::getchar()
{
  int const c = console_getchar();
  if (key_read_hook)
    key_read_hook();
  return c;
}

// Takes the pending character first, then the text behind the command name in long mode or the
// console in short mode. The end of the text reads as Key_cr, so in "1f 20" the first number ends
// at the space and the second at the end.
int Kmon::arg_getchar(Arg_cursor *cur)
{
  if (input.pending_char != Key_none)
    {
      int const c = input.pending_char;
      input.pending_char = Key_none;
      return c;
    }
  if (!input.short_mode)
    {
      if (!cur || !cur->text || !*cur->text)
        return Key_cr;
      return static_cast<unsigned char>(*cur->text++);
    }
  return console_getchar();
}

// In long mode the arguments were already shown while the line was typed.
void Kmon::echo(int c)
{
  if (input.short_mode)
    putchar(c);
}

// Returns 0 for Leave, 1 for Done, 2 for Stay and 3 for a cancelled or failed command; a
// registered conversion can end it with its own nonzero value. The buffer is filled in format
// order without padding, so its layout must match the sizes of the conversions.
int Kmon::execute_cmd(Kmon_module *m, Kmon_cmd const *c, char const *args, int pending)
{
  Arg_cursor cur{ args };
  input.pending_char = pending;
  char const *fmt_start = c->format ? c->format : "";
  char const *fmt = fmt_start;
  void *argbuf = c->argbuf;
  char *out = static_cast<char *>(argbuf);

  for (;;)
    {
      while (*fmt && *fmt != '%')
        echo(*fmt++);

      if (!*fmt)
        {
          char const *f = fmt_start;
          void *buf = argbuf;
          // action gets the buffer and format through local copies and pending_char by reference,
          // so it can change all three to ask for another round.
          int const r = m->action(c->id, buf, f, input.pending_char);
          switch (r)
            {
            case Kmon_module::Done: return 1;
            case Kmon_module::Leave: return 0;
            case Kmon_module::Stay: return 2;
            // The new round starts with the buffer and format that action has set; the keep
            // variant also leaves pending_char for its first read.
            case Kmon_module::More_input:
              input.pending_char = Key_none;
              [[fallthrough]];
            case Kmon_module::More_input_keep:
              fmt = fmt_start = f ? f : "";
              argbuf = buf;
              out = static_cast<char *>(buf);
              continue;
            default:
              return 3;
            }
        }

      ++fmt;
      unsigned width = 0;
      while (*fmt >= '0' && *fmt <= '9')
        width = width * 10 + unsigned(*fmt++ - '0');
      unsigned longs = 0;
      bool half = false;
      for (; *fmt == 'h' || *fmt == 'l'; ++fmt)
        {
          if (*fmt == 'l')
            ++longs;
          else if (longs)
            --longs;
          else
            half = true;
        }
      // h gives 2 bytes and ll gives 8; a single l stays at 4.
      int size = half ? 2 : longs >= 2 ? 8 : 4;
      char const conv = *fmt ? *fmt++ : 0;

      switch (conv)
        {
        case '%':
          echo('%');
          break;
        case 'c':
        case 'C':
          {
            int const k = arg_getchar(&cur);
            if (k == Key_esc)
              return 3;
            if (conv == 'c' && is_printable(k))
              echo(k);
            if (out)
              *out++ = char(k);
            break;
          }
        case 'd': case 'i': case 'u': case 'o': case 'x': case 'X': case 'p':
          if (conv == 'p')
            size = 4;
          if (read_number(conv, width, size, &cur, out) != Kmon_module::Done)
            return 3;
          if (out)
            out += size;
          break;
        case 's':
        case 'S':
          {
            if (width == 0)
              break;
            Complete_fn complete = nullptr;
            // For %S the buffer carries the correction function right behind the width bytes of
            // text, where it need not be aligned.
            if (conv == 'S' && out)
              memcpy(&complete, out + width, sizeof(complete));
            if (read_string(width, &cur, out, complete) != Kmon_module::Done)
              return 3;
            if (out)
              out += width;
            break;
          }
        case 't':
          printf("%%t is not supported...\n");
          break;
        default:
          // Only letters without a case above get here. The handler may change size, which then
          // moves out.
          if (conv >= 'b' && conv <= 'z' && conversions[conv - 'a'])
            {
              if (int const r = conversions[conv - 'a'](conv, &size, &cur, out))
                return r;
              if (out)
                out += size;
              break;
            }
          printf(" unknown format! \n");
          return 3;
        }
    }
}

// Looks each key up as a command, then offers it to unknown_key_hook, where 0 means leave. Return
// goes through both before it yields an empty result; other unmatched keys are dropped and the
// next one is read.
Kmon::Input_result Kmon::input_short()
{
  for (;;)
    {
      int c;
      if (input.pending_key)
        {
          c = input.pending_key;
          input.pending_key = 0;
        }
      else
        c = getchar();

      if (c == Key_f1)
        c = 'h';
      if (c != Key_lf && c != Key_cr && (c < 0x20 || c > 0xff))
        continue;

      printf("\e[K%c", c);
      char const key[2] = { char(c), 0 };
      Kmon_module::Found const f = Kmon_module::find_cmd(key, true);
      if (f.cmd)
        return { f, nullptr, false, false };

      if (unknown_key_hook && !unknown_key_hook(c))
        return { { nullptr, nullptr }, nullptr, true, false };
      if (c == Key_lf || c == Key_cr)
        {
          input.headline_shown = false;
          return { { nullptr, nullptr }, nullptr, false, false };
        }
    }
}

namespace {

// *only ends up as the last match: the completion itself when the count is 1, otherwise one of the
// names sharing the prefix.
unsigned count_long_matches(char const *prefix, char const **only)
{
  unsigned n = 0;
  for (Kmon_module *m = Kmon_module::first(); m; m = m->next())
    for (int i = 0; i < m->num_cmds(); ++i)
      if (Kmon::match_name(m->cmds()[i].long_name, prefix, false))
        {
          *only = m->cmds()[i].long_name;
          ++n;
        }
  return n;
}

// Extends in.line by what its matches agree on. If help is the sole match for he, lp and a space
// are added. With several matches the line grows to the length Kmon_module::complete returns and
// is printed again behind a new prompt.
void complete_line()
{
  Kmon::Input_state &in = Kmon::input;
  char const *name = nullptr;
  unsigned const n = count_long_matches(in.line, &name);
  if (n == 0)
    return;
  unsigned const max = sizeof(in.line) - 1;
  if (n == 1)
    {
      unsigned const len = strlen(name);
      for (unsigned i = in.line_len; i < len && in.line_len < max; ++i)
        {
          Kmon::putchar(name[i]);
          in.line[in.line_len++] = name[i];
        }
      if (in.line_len < max)
        {
          Kmon::putchar(' ');
          in.line[in.line_len++] = ' ';
        }
      in.line[in.line_len] = 0;
      return;
    }

  Kmon::putchar('\n');
  unsigned common = Kmon_module::complete(in.line);
  Kmon::reprint_prompt();
  // Any candidate holds the shared prefix; the line may only grow.
  for (; in.line_len < common && in.line_len < max; ++in.line_len)
    in.line[in.line_len] = name[in.line_len];
  in.line[in.line_len] = 0;
  Kmon::putstr(in.line);
}

}

// Edits in.line until Return, then looks the line up. The returned args point into in.line, so
// they hold only until the next line is read.
Kmon::Input_result Kmon::input_long(bool in_sequence)
{
  Input_state &in = input;
  in.line_len = 0;
  in.line[0] = 0;
  for (;;)
    {
      int const c = getchar();
      if (c == Key_bs || c == Key_del)
        {
          if (in.line_len)
            {
              printf("\e[%u%c", 1u, 'D');
              putstr("\e[K");
              in.line[--in.line_len] = 0;
            }
        }
      else if (c == Key_tab)
        complete_line();
      else if (c == Key_lf || c == Key_cr)
        {
          putchar('\n');
          if (in.line_len == 0)
            {
              in.headline_shown = false;
              return { { nullptr, nullptr }, nullptr, false, false };
            }
          Kmon_module::Found const f = Kmon_module::find_cmd(in.line, false);
          if (f.cmd)
            {
              // The line starts with the long name, so the arguments begin behind it and any
              // spaces.
              char const *args = in.line + strlen(f.cmd->long_name);
              while (*args == ' ')
                ++args;
              return { f, args, false, false };
            }
          printf("unknown command: '%s'\n", in.line);
          // Within a sequence the failure goes back to the caller in the last flag instead of
          // prompting again.
          if (in_sequence)
            return { { nullptr, nullptr }, nullptr, false, true };
          reprint_prompt();
          in.line_len = 0;
          in.line[0] = 0;
        }
      else if (c > 0xff || c < 0)
        continue;
      else if (in.line_len < sizeof(in.line) - 1)
        {
          in.line[in.line_len++] = char(c);
          in.line[in.line_len] = 0;
          printf("\e[K%c", c);
        }
    }
}

// Empty input counts as done and gives 1, so 0 comes only from a leave request or a Leave result.
int Kmon::read_and_execute()
{
  Input_result const r = input.short_mode ? input_short() : input_long();
  if (r.leave)
    return 0;
  if (!r.found.cmd)
    return 1;
  int const res = execute_cmd(r.found.module, r.found.cmd, r.args, Key_none);
  if (res == 0)
    input.headline_shown = false;
  return res;
}

// True when execute_cmd gives 2, as for Stay; unknown, cancelled and finished commands give false.
// In short mode args stays null, and arguments come from pending and then the console.
bool Kmon::execute_command(char const *text, int pending)
{
  Kmon_module::Found const f = Kmon_module::find_cmd(text, input.short_mode);
  if (!f.cmd)
    return false;
  char const *args = nullptr;
  if (!input.short_mode)
    {
      args = text + strlen(f.cmd->long_name);
      while (*args == ' ')
        ++args;
    }
  return execute_cmd(f.module, f.cmd, args, pending) == 2;
}

bool Kmon::execute_command_mode(bool short_mode, char const *text, int pending)
{
  bool const old = input.short_mode;
  input.short_mode = short_mode;
  bool const r = execute_command(text, pending);
  // This also undoes a mode switch made by the command itself.
  input.short_mode = old;
  return r;
}

// Reads hex digits, with a leading P for an address: P1f gives kind Address and value 0x1f, while
// 1f gives kind Id. No input, or P alone, gives None and still returns Done.
int Kmon::read_object_ref(Arg_cursor *cur, Object_ref *ref)
{
  constexpr unsigned Max_chars = 19;
  char typed[Max_chars];
  unsigned n = 0;
  for (;;)
    {
      int const k = arg_getchar(cur);
      if (k == Key_lf || k == Key_cr || k == ' ')
        break;
      if (k == Key_esc)
        return Kmon_module::Abort;
      if (k == Key_bs || k == Key_del)
        {
          if (n)
            {
              --n;
              if (input.short_mode)
                erase_char();
            }
          continue;
        }
      bool const takes = n < Max_chars && (k == 'P' ? n == 0 : unsigned(digit_value(k)) < 16);
      if (!takes)
        continue;
      typed[n++] = char(k);
      echo(k);
    }
  bool const address = n && typed[0] == 'P';
  unsigned const first = address ? 1 : 0;
  Unsigned64 v = 0;
  // More digits than 64 bits hold name no object: saturate, never wrap.
  constexpr Unsigned64 All = ~Unsigned64(0);
  // Above All >> 4 the top hex digit is in use and the next shift would lose it; once v is All it
  // stays there.
  for (unsigned i = first; i < n; ++i)
    v = v > All >> 4 ? All : v << 4 | unsigned(digit_value(typed[i]));
  ref->kind = n == first ? Object_ref::None : address ? Object_ref::Address : Object_ref::Id;
  ref->value = v;
  return Kmon_module::Done;
}

// Queues a key for input_short if it is a short command or one of Handback_keys; false leaves the
// key to the caller.
bool Kmon::handle_view_key(int key)
{
  // Zero has to be refused here, since strchr would find it as the terminator.
  if (key <= 0 || key > 0xff)
    return false;
  char const k[2] = { char(key), 0 };
  if (!Kmon_module::find_cmd(k, true).cmd && !strchr(Handback_keys, key))
    return false;
  input.pending_key = key;
  return true;
}

void Kmon::cancel_input()
{
  Kmon_screen::cursor(Kmon_screen::height, prompt_width() + 1);
  putstr("\e[K");
  input.sequence_break = true;
}

bool Kmon::register_conversion(char letter, Conversion handler)
{
  if (letter < 'a' || letter > 'z' || conversions[letter - 'a'])
    return false;
  conversions[letter - 'a'] = handler;
  return true;
}

// Counts one printed line and, past the limit, waits for a key; false means stop printing. The
// caller keeps counter between calls, starting at 0.
bool Kmon::pager(unsigned &counter)
{
  // At 25 rows the limit is 22. The minimum of 1 keeps a tiny height from wrapping below zero.
  unsigned const limit = Kmon_screen::height > 3 ? Kmon_screen::height - 3 : 1;
  // A line is printed before it is counted: the 23rd line of a 25-line
  // screen asks.
  if (++counter <= limit)
    return true;
  putstr("--- CR: line, SPACE: page, ESC: abort ---");
  int const c = getchar();
  putstr("\r\e[K");
  if (c == 'q' || c == '^' || c == Key_esc)
    {
      echo('\n');
      return false;
    }
  // Return sets 23 back to 22, so the next line asks again; other keys allow 22 more lines.
  counter = (c == Key_lf || c == Key_cr) ? counter - 1 : 0;
  return true;
}

namespace {

// One help text, tabs padded to column 27; false when the pager stopped.
bool print_help_text(char const *text, unsigned &lines)
{
  constexpr unsigned Tab_column = 27;
  Kmon::putstr("  ");
  unsigned col = 2;
  for (char const *p = text; *p; ++p)
    {
      if (*p == '\t')
        {
          // At least one space is printed, even past the column. After "  g" col is 3, so 24
          // spaces follow.
          do
            {
              Kmon::putchar(' ');
              ++col;
            }
          while (col < Tab_column);
        }
      else if (*p == '\n')
        {
          Kmon::putchar('\n');
          if (!Kmon::pager(lines))
            return false;
          Kmon::putstr("  ");
          col = 2;
        }
      else
        {
          Kmon::putchar(*p);
          ++col;
        }
    }
  Kmon::putchar('\n');
  return Kmon::pager(lines);
}

}

void Kmon::print_help()
{
  if (!Kmon_category::first())
    {
      printf("No debugger commands seem to have been registered\n");
      return;
    }
  putchar('\n');
  unsigned lines = 0;
  for (Kmon_category *cat = Kmon_category::first(); cat; cat = cat->next)
    {
      // The header waits for the first module of the category, so a category without modules
      // prints nothing.
      bool header = false;
      for (Kmon_module *m = Kmon_module::first(); m; m = m->next())
        {
          if (m->category() != cat)
            continue;
          if (!header)
            {
              printf("\e[1m[%s]\e[0m %s\n", cat->name, cat->description);
              if (!pager(lines))
                return;
              header = true;
            }
          for (int i = 0; i < m->num_cmds(); ++i)
            if (m->cmds()[i].help && !print_help_text(m->cmds()[i].help, lines))
              return;
        }
    }
  putchar('\n');
}

void Kmon::prompt_color_on()
{
  putstr(input.prompt_color);
}

void Kmon::prompt_color_off()
{
  putstr("\e[m");
}

void Kmon::print_prompt()
{
  for (Prompt_ext *e = Prompt_ext::list; e; e = e->next)
    e->print();
  putstr(input.short_mode ? "kmon: " : "kmon# ");
}

unsigned Kmon::prompt_width()
{
  // Both prompt texts in print_prompt are six characters long; a change there must be made here
  // too.
  return 6;
}

void Kmon::reprint_prompt()
{
  prompt_color_on();
  print_prompt();
  prompt_color_off();
}

// Counts the characters outside escape sequences: \e[1mab gives 2. A sequence is taken to end at
// m, so only colour and style sequences are measured correctly.
unsigned Kmon::visible_width(char const *s)
{
  unsigned n = 0;
  while (*s)
    {
      if (s[0] == '\e' && s[1] == '[')
        {
          s += 2;
          while (*s && *s != 'm')
            ++s;
          if (*s)
            ++s;
          continue;
        }
      ++n;
      ++s;
    }
  return n;
}

bool Kmon::set_prompt_color(char letter)
{
  // The index is added to 30: r is at 1 and gives \e[31m, while R adds the bold attribute and
  // gives \e[31;1m.
  static char const letters[] = "nrgybmcw";
  char const lower = (letter >= 'A' && letter <= 'Z') ? char(letter - 'A' + 'a') : letter;
  // A zero letter would match the terminator of letters, hence the test.
  char const *p = lower ? strchr(letters, lower) : nullptr;
  if (!p)
    return false;
  unsigned const code = 30 + unsigned(p - letters);
  char buf[sizeof(input.prompt_color)];
  unsigned i = 0;
  auto put = [&](char ch) { if (i < sizeof(buf) - 1) buf[i++] = ch; };
  auto put_num = [&](unsigned v) { put(char('0' + v / 10)); put(char('0' + v % 10)); };
  put('\e');
  put('[');
  put_num(code);
  if (letter != lower)
    {
      put(';');
      put('1');
    }
  put('m');
  buf[i] = 0;
  memcpy(input.prompt_color, buf, i + 1);
  return true;
}

Kmon::Prompt_ext::Prompt_ext() : next(list)
{
  // Added at the front, so the extension constructed last is printed and updated first.
  list = this;
}

void Kmon::Prompt_ext::update_all()
{
  for (Prompt_ext *e = list; e; e = e->next)
    e->update();
}

// Draws the bottom row: title or prompt, then the formatted text, then right_text in what is left.
// avail holds the remaining columns, and a format of "_" prints nothing, like null.
void Kmon::print_status_line(char const *title, char const *right_text, char const *fmt, ...)
{
  Kmon_screen::cursor(Kmon_screen::height, 1);
  prompt_color_on();
  int avail = int(Kmon_screen::width);
  if (!title)
    {
      print_prompt();
      avail -= int(prompt_width());
    }
  else
    {
      printf("%s: ", title);
      avail -= 2 + int(strlen(title));
    }
  prompt_color_off();
  if (avail < 0)
    avail = 0;

  if (fmt && strcmp(fmt, "_"))
    {
      char buf[Kmon_screen::Max_width + 1];
      String_buffer b(buf, size_t(avail) + 1 < sizeof(buf) ? size_t(avail) + 1 : sizeof(buf));
      va_list args;
      va_start(args, fmt);
      b.vprintf(fmt, args);
      va_end(args);
      putstr(buf);
      // Colour sequences take bytes but no columns, so only visible characters are deducted.
      avail -= int(visible_width(buf));
      if (avail < 0)
        avail = 0;
    }

  if (!right_text)
    putstr("\e[K");
  else if (int(visible_width(right_text)) >= avail - 1)
    {
      // The leading space and the three dots take four columns: with avail at 20, 16 characters of
      // text are kept.
      int const w = avail > 4 ? avail - 4 : 0;
      printf(" %*.*s...", w, w, right_text);
    }
  else
    printf("%*.*s", avail, avail, right_text);
}
