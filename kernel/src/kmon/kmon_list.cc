/*
 * Shows a window of item lines and moves a selection through it as keys arrive. In do_list() the
 * outer loop settles the window's top and draws, while the inner loop handles keys until something
 * needs a redraw. The derived class supplies the items through seek() and show_item();
 * format_item() decides which of them are visible, and step() and draw() count just those. _start
 * is the top of the window and _selected the item that the cursor must find again after a redraw.
 * Lines share one static buffer, so each must be used before the next is formatted.
 */
#include "kmon_list.h"

#include "kmon_input.h"
#include "kmon_screen.h"
#include "kmon_term.h"
#include "kstring.h"

namespace {
char line_storage[256];
String_buffer line_buf(line_storage, sizeof(line_storage));

// The item's info line goes when the list is left.
void clear_info_line()
{
  Kmon_screen::cursor(Kmon_screen::height - 1, 1);
  Kmon::putstr("\e[K");
}

// s cut to width visible characters (colour sequences do not count).
void put_cut(char const *s, unsigned width)
{
  unsigned visible = 0;
  char const *p = s;
  while (*p)
    {
      if (p[0] == '\e' && p[1] == '[')
        {
          p += 2;
          while (*p && !((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z')))
            ++p;
          if (*p)
            ++p;
          continue;
        }
      // Tested after the escape branch, so a colour sequence directly behind the last visible
      // character is still printed.
      if (visible == width)
        break;
      ++visible;
      ++p;
    }
  Kmon::putnstr(s, size_t(p - s));
}
}

// Four rows stay outside the list. With 25 rows, 21 lines fill rows 2 to 22 below the header, row
// 23 takes the cursor after the last newline, and rows 24 and 25 hold the info and status lines. A
// screen of four rows or fewer still gets one line.
Kmon_list::Kmon_list()
: _lines(Kmon_screen::height > 4 ? Kmon_screen::height - 4 : 1)
{}

char const *Kmon_list::format_item(Item item, String_buffer *info)
{
  line_buf.clear();
  for (Item p = parent(item); p; p = parent(p))
    line_buf.printf(" ");
  if (!show_item(&line_buf, info, item))
    return nullptr;
  // The expression sees the indentation too, so one anchored with '^' to a letter cannot match an
  // item that has a parent.
  if (_filter[0] && !_regex.find(line_buf.text(), nullptr, nullptr))
    return nullptr;
  return line_buf.text();
}

// Hidden items are crossed without being counted, and *item changes only on reaching a visible
// one. With B hidden between A and C, one step from A gives C and returns 1; if nothing visible
// follows, *item stays A and the result is 0.
int Kmon_list::step(int count, Item *item)
{
  int const dir = count < 0 ? -1 : 1;
  int n = count < 0 ? -count : count;
  int passed = 0;
  Item cur = *item;
  while (n > 0)
    {
      Item next = cur;
      if (!seek(dir, &next))
        break;
      cur = next;
      if (!format_item(cur, nullptr))
        continue;
      *item = cur;
      ++passed;
      --n;
    }
  return passed;
}

void Kmon_list::draw()
{
  Kmon_screen::cursor(2, 1);
  Item it = _start;
  _shown = 0;
  _last_shown = nullptr;
  while (it && _shown < _lines)
    {
      if (char const *l = format_item(it, nullptr))
        {
          Kmon::poll_input();
          put_cut(l, Kmon_screen::width);
          Kmon::putstr("\e[K\n");
          _last_shown = it;
          ++_shown;
        }
      if (!seek(1, &it))
        break;
    }
  // Blanks the rows that a longer window drew before.
  for (unsigned i = _shown; i < _lines; ++i)
    Kmon::putstr("\e[K\n");
}

int Kmon_list::cursor_row_of(Item item)
{
  Item it = _start;
  for (unsigned row = 0; row < _lines; ++row)
    {
      if (it == item)
        return int(row);
      if (step(1, &it) == 0)
        break;
    }
  return -1;
}

Kmon_list::Item Kmon_list::first_visible(Item item)
{
  if (!item || format_item(item, nullptr))
    return item;
  Item i = item;
  // A failed step leaves i unchanged, so the backward search also starts from item.
  if (step(1, &i) || step(-1, &i))
    return i;
  return item;
}

void Kmon_list::read_filter()
{
  Kmon::print_status_line("filter", nullptr, "%s=%s", "Regexp", _filter);
  Kmon_screen::cursor(Kmon_screen::height, unsigned(strlen(_filter)) + 16);
  (void)Kmon_input::get_string(_filter, sizeof(_filter));
  // However the input ended, the text it left is the filter: one that
  // cannot be used goes, and never lingers beside an older expression.
  if (!_filter[0])
    {
      _regex.clear();
      return;
    }
  if (_regex.compile(_filter))
    return;
  _filter[0] = 0;
  // Waits for a key because the redraw that follows overwrites the status row.
  Kmon::print_status_line("search", nullptr, "%s", "Error in regexp");
  (void)Kmon::console_getchar();
}

void Kmon_list::do_list()
{
  if (!_start)
    _start = first_item();
  if (!_selected)
    _selected = _start;
  Kmon_screen::clear(0);
  auto print_header = [this] {
    Kmon_screen::cursor(1, 1);
    Kmon::printf("%.*s\e[K\n", int(Kmon_screen::width), header());
  };
  print_header();
  if (!_start)
    {
      Kmon::printf("[EMPTY]\n");
      return;
    }

  for (;;)
    {
      // A new filter or mode may have hidden the top item.
      if (!format_item(_start, nullptr))
        (void)step(1, &_start);
      int row = _selected ? cursor_row_of(_selected) : 0;
      if (row < 0)
        {
          // A selection outside the window, such as a followed link, becomes its first line.
          _start = _selected;
          row = 0;
        }
      draw();
      static char const Keys[] = "<Space>=mode <Tab>=link <CR>=select /=filter";
      if (_filter[0])
        Kmon::print_status_line("Objs", Keys, "%s (%s)", mode_str(), _filter);
      else
        Kmon::print_status_line("Objs", Keys, "%s", mode_str());

      bool redraw = false;
      while (!redraw)
        {
          // Nothing under the cursor when the filter hides every item.
          Item cur = nullptr;
          if (_shown)
            {
              cur = _start;
              (void)step(row, &cur);
            }
          char info_storage[80];
          String_buffer info(info_storage, sizeof(info_storage));
          if (cur)
            show_item(nullptr, &info, cur);
          Kmon_screen::cursor(Kmon_screen::height - 1, 1);
          // Padding to the full width also erases the previous item's text.
          Kmon::printf("%*s", int(Kmon_screen::width), info.text());
          Kmon_screen::cursor(unsigned(row) + 2, 1);
          int const k = Kmon::console_getchar();
          switch (k)
            {
            case Kmon::Key_esc:
              Kmon::cancel_input();
              return;
            case ' ':
              _selected = cur;
              next_mode();
              // The new mode may not contain the old items, so both are passed through get_valid()
              // before they are used again.
              _selected = get_valid(_selected);
              _start = get_valid(_start);
              redraw = true;
              break;
            case '/':
              read_filter();
              _selected = first_visible(cur ? cur : _start);
              redraw = true;
              break;
            case Kmon::Key_tab:
              if (!cur)
                break;
              // An item that links to itself has nowhere to go, and the screen stays as it is.
              if (Item const l = follow_link(cur); l && l != cur)
                {
                  _selected = l;
                  redraw = true;
                }
              break;
            case Kmon::Key_lf:
            case Kmon::Key_cr:
              if (!cur)
                break;
              _selected = cur;
              if (!enter_item(cur))
                {
                  clear_info_line();
                  return;
                }
              print_header();
              redraw = true;
              break;
            case 'k':
            case Kmon_keys::Up:
              if (row > 0)
                --row;
              else if (step(-1, &_start))
                redraw = true;
              // Scrolling keeps the cursor's row but changes the item under it; null makes the
              // code after the switch look the item up.
              if (redraw)
                _selected = nullptr;
              break;
            case 'j':
            case Kmon_keys::Down:
              // Inside the window only the row moves. Scrolling needs a full window, since a
              // shorter one already shows the last item.
              if (unsigned(row) + 1 < _shown)
                ++row;
              else if (Item s = _start; _shown == _lines && step(1, &s))
                {
                  _start = s;
                  redraw = true;
                  _selected = nullptr;
                }
              break;
            case 'K':
            case Kmon_keys::Page_up:
              if (!step(-int(_lines), &_start))
                row = 0;
              redraw = true;
              _selected = nullptr;
              break;
            case 'J':
            case Kmon_keys::Page_down:
              {
                Item s = _start;
                if (step(int(_lines), &s))
                  _start = s;
                else
                  row = _shown ? int(_shown) - 1 : 0;
                redraw = true;
                _selected = nullptr;
                break;
              }
            case 'H':
            case Kmon_keys::Home:
              _start = first_item();
              row = 0;
              redraw = true;
              _selected = nullptr;
              break;
            case 'L':
            case Kmon_keys::End:
              {
                // Goes to the last visible item, then back by up to a window less one line; the
                // steps made are its row. With 21 lines and items 0 to 29, the top becomes 9 and
                // the row 20; with five items they are 0 and 4.
                Item last = _start;
                (void)step(99999, &last);
                _start = last;
                int const back = step(-int(_lines - 1), &_start);
                row = back;
                redraw = true;
                _selected = nullptr;
                break;
              }
            case 's':
              _selected = cur;
              next_view();
              redraw = true;
              break;
            default:
              _selected = cur;
              // The item gets the key first, and a non-zero answer keeps the list open. Otherwise
              // handle_view_key() decides whether the list is left.
              if (!(cur && handle_key(cur, k)) && Kmon::handle_view_key(k))
                {
                  clear_info_line();
                  return;
                }
              print_header();
              redraw = true;
              break;
            }
          // step() stops at the last item, so row 5 in a window of three lines selects the third.
          // The outer loop then derives the row from the selection.
          if (redraw && !_selected)
            {
              // The cursor's row, in the window as it is now.
              Item s = _start;
              (void)step(row, &s);
              _selected = s;
            }
        }
    }
}
