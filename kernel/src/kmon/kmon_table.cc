/*
 * Lets the user walk a cursor over a table that may be larger than the screen. show runs the loop:
 * a pass asks for the table's size, clamps the cursor, scrolls just far enough, redraws if needed,
 * prints the status line and waits for a key. The derived class sees the key first through
 * key_pressed, and the standard movements apply when it answers Not_handled. fit_cols, cursor_x
 * and draw all map screen columns to data columns through data_col, so they agree on where the
 * fixed label column stands.
 */
#include "kmon_table.h"

#include "kmon_input.h"
#include "kmon_screen.h"
#include "kmon_term.h"

namespace {

template<typename T>
T min(T a, T b) { return a < b ? a : b; }

}

unsigned Kmon_table::width()
{
  return Kmon_screen::width;
}

// One row besides top_offset stays out of the table: 25 screen rows with top_offset 2 leave 22.
// Comparing before subtracting keeps the unsigned result from wrapping, and at least one row is
// reported.
unsigned long Kmon_table::height()
{
  unsigned const above = 1 + top_offset;
  return Kmon_screen::height > above ? Kmon_screen::height - above : 1;
}

// Adds up columns from the left until the next one would pass the width. Each costs one more for
// its separator: with a width of 80 and columns of 20, three fit (63) and a fourth would need 84.
// The result is 0 when even the first is too wide; show then takes 1.
unsigned Kmon_table::fit_cols(unsigned long first, unsigned *used)
{
  unsigned const w = width();
  unsigned long const n = cols();
  unsigned total = 0, count = 0;
  for (unsigned c = 0;; ++c)
    {
      unsigned long const col = data_col(first, c);
      if (col >= n || total + col_width(col) + 1 > w)
        break;
      total += col_width(col) + 1;
      ++count;
    }
  if (used)
    *used = total;
  return count;
}

unsigned Kmon_table::cursor_x(unsigned long first, unsigned screen_col)
{
  unsigned x = 0;
  for (unsigned c = 0; c < screen_col; ++c)
    x += col_width(data_col(first, c)) + 1;
  return x;
}

void Kmon_table::draw(unsigned long first_row, unsigned long first_col, unsigned long nrows,
                      unsigned ncols)
{
  unsigned const w = width();
  for (unsigned long r = 0; r < nrows; ++r)
    {
      // The header takes the first line in place of row first_row: with first_row 10 the lines
      // show rows 0, 11, 12.
      unsigned long const row = r == 0 && has_header_row() ? 0 : first_row + r;
      Kmon::poll_input();
      unsigned used = 0;
      for (unsigned c = 0; c < ncols; ++c)
        {
          unsigned long const col = data_col(first_col, c);
          if (c)
            {
              Kmon::putchar(col_sep(data_col(first_col, c - 1)));
              ++used;
            }
          draw_entry(row, col);
          used += col_width(col);
        }
      if (used < w)
        {
          // Erasing to the end of the line suits only a table as wide as the screen; a narrower
          // one blanks just its own remaining cells and keeps what stands to its right.
          if (w == Kmon_screen::width)
            Kmon::putstr("\e[K");
          else
            Kmon::printf("\e[%luX", static_cast<unsigned long>(w - used));
        }
      Kmon::putchar('\n');
    }
  for (unsigned long r = nrows; r < height(); ++r)
    Kmon::putstr("\e[K\n");
}

int Kmon_table::show(unsigned long row, unsigned long col)
{
  // The header row and the label column are fixed: the cursor and the
  // scrolling stay behind them.
  unsigned long const fixed_rows = has_header_row() ? 1 : 0;
  unsigned long const fixed_cols = has_label_col() ? 1 : 0;
  unsigned long first_row = 0, first_col = 0;
  bool redraw = true;
  bool placed = false;
  for (;;)
    {
      // Asked again for each key, so that a table that grows or shrinks meanwhile keeps the cursor
      // and the window in range.
      unsigned long const nrows = rows(), ncols = cols();
      unsigned long const vis_rows = min(height(), nrows);
      // A column wider than the screen still shows, cut by the terminal.
      unsigned const fit_all = fit_cols(0);
      unsigned long const vis_all = fit_all ? fit_all : 1;
      // The furthest scroll position: 100 rows with 24 visible give 76, which puts row 99 on the
      // last line.
      unsigned long const max_row = nrows > vis_rows ? nrows - vis_rows : 0;
      unsigned long const max_col = ncols > vis_all ? ncols - vis_all : 0;
      // Only the first pass places the window, with the wanted cell right behind the fixed row and
      // column where the limits allow.
      if (!placed)
        {
          first_row = min(row > fixed_rows ? row - fixed_rows : 0, max_row);
          first_col = min(col > fixed_cols ? col - fixed_cols : 0, max_col);
          placed = true;
        }

      if (nrows)
        {
          row = min(row, nrows - 1);
          if (row < fixed_rows && nrows > fixed_rows)
            row = fixed_rows;
        }
      if (ncols)
        {
          col = min(col, ncols - 1);
          if (col < fixed_cols && ncols > fixed_cols)
            col = fixed_cols;
        }

      // Just enough scrolling that the cursor shows.
      unsigned long const old_row = first_row, old_col = first_col;
      // A row can be inside the window and still hidden by the header: with one fixed row and
      // first_row 10, row 10 is covered, and first_row 9 brings it to the line below the header.
      if (row >= fixed_rows && row < first_row + fixed_rows)
        first_row = row - fixed_rows;
      else if (row >= first_row + vis_rows)
        first_row = row - (vis_rows ? vis_rows - 1 : 0);
      first_row = min(first_row, max_row);
      if (col >= fixed_cols && col < first_col + fixed_cols)
        first_col = col - fixed_cols;
      auto vis_cols = [&] {
        unsigned const n = fit_cols(first_col);
        return n ? n : 1u;
      };
      // Column widths differ, so the number that fits is measured again after each step.
      while (col >= first_col + vis_cols() && first_col < max_col)
        ++first_col;
      first_col = min(first_col, max_col);
      if (first_row != old_row || first_col != old_col)
        redraw = true;

      unsigned const screen_row = unsigned(row < fixed_rows ? row : row - first_row);
      unsigned const screen_col = unsigned(col < fixed_cols ? col : col - first_col);
      if (redraw)
        {
          Kmon_screen::cursor(top_offset + 1, 1);
          draw(first_row, first_col, vis_rows, vis_cols());
          redraw = false;
        }
      print_statline(row, col);
      unsigned const y = top_offset + screen_row + 1;
      unsigned const x = cursor_x(first_col, screen_col) + 1;
      Kmon_screen::cursor(y, x);

      int const key = Kmon::console_getchar();
      unsigned long r = row, c = col;
      Action const a = key_pressed(key, &r, &c);
      row = r;
      col = c;
      switch (a)
        {
        case Handled:
          // A cursor that key_pressed moved is clamped and scrolled to by the next pass, which
          // redraws by itself if the window shifts.
          continue;
        case Redraw:
          redraw = true;
          continue;
        case Edit:
          if (edit_entry(row, col, x, y))
            {
              Kmon_screen::cursor(y, x);
              draw_entry(row, col);
            }
          continue;
        case Leave_done:
          return 1;
        case Leave:
          return 0;
        case Not_handled:
          break;
        }

      bool const empty = !nrows || !ncols;
      switch (key)
        {
        case Kmon::Key_esc:
          Kmon::cancel_input();
          return 0;
        case 'h':
        case Kmon_keys::Left:
          if (empty)
            break;
          // Left from the first movable column goes to the end of the row above; Right does the
          // reverse at the last column.
          if (col > fixed_cols)
            --col;
          else if (row > fixed_rows)
            {
              --row;
              col = ncols - 1;
            }
          break;
        case 'l':
        case Kmon_keys::Right:
          if (empty)
            break;
          if (col + 1 < ncols)
            ++col;
          else if (row + 1 < nrows)
            {
              ++row;
              col = fixed_cols;
            }
          break;
        case 'k':
        case Kmon_keys::Up:
          if (row > fixed_rows)
            --row;
          break;
        case 'j':
        case Kmon_keys::Down:
          // Adding to row, not subtracting from nrows, keeps the test right for a table without
          // rows.
          if (row + 1 < nrows)
            ++row;
          break;
        case 'K':
        case Kmon_keys::Page_up:
          row = row >= fixed_rows + vis_rows ? row - vis_rows : fixed_rows;
          break;
        case 'J':
        case Kmon_keys::Page_down:
          if (!empty)
            row = min(row + vis_rows, nrows - 1);
          break;
        case 'H':
        case Kmon_keys::Home:
          row = fixed_rows;
          col = fixed_cols;
          first_row = first_col = 0;
          redraw = true;
          break;
        case 'L':
        case Kmon_keys::End:
          if (empty)
            break;
          row = nrows - 1;
          col = ncols - 1;
          first_row = max_row;
          first_col = max_col;
          redraw = true;
          break;
        default:
          if (Kmon::handle_view_key(key))
            return 0;
          break;
        }
    }
}
