#pragma once
// A full-screen browser over a table of cells with a cursor, scrolling in
// both directions, and a label column and a header row that stay on the
// screen while the rest scrolls. The cells, the status line and the keys
// beyond the standard ones come from the derived class.

class Kmon_table
{
public:
  // What key_pressed did with a key.
  enum Action : unsigned
  {
    Not_handled = 0,  // the standard keys apply
    Handled = 1,
    Redraw = 2,
    Edit = 3,         // edit the cell under the cursor
    Leave_done = 4,   // show returns 1
    Leave = 5,        // show returns 0
  };

  [[nodiscard]] virtual unsigned col_width(unsigned long col) = 0;
  [[nodiscard]] virtual unsigned long cols() = 0;
  [[nodiscard]] virtual unsigned long rows() = 0;
  // Printed after the column.
  [[nodiscard]] virtual char col_sep(unsigned long col) { return col ? ' ' : ':'; }
  // Prints one cell at the cursor.
  virtual void draw_entry(unsigned long row, unsigned long col) = 0;
  // May move the cursor through row and col.
  virtual Action key_pressed(int key, unsigned long *row, unsigned long *col) = 0;
  virtual void print_statline(unsigned long row, unsigned long col) = 0;
  [[nodiscard]] virtual bool has_label_col() { return true; }
  [[nodiscard]] virtual bool has_header_row() { return false; }
  [[nodiscard]] virtual unsigned width();
  [[nodiscard]] virtual unsigned long height();
  // True when the cell changed and is drawn again.
  virtual bool edit_entry(unsigned long, unsigned long, unsigned, unsigned) { return false; }

  // Runs the browser with the cursor on (row, col): 1 when key_pressed
  // left with Leave_done, 0 otherwise.
  int show(unsigned long row, unsigned long col);

  // The screen columns that fit when the window starts at column first;
  // *used gets their width with one separator each.
  [[nodiscard]] unsigned fit_cols(unsigned long first, unsigned *used = nullptr);
  // Where screen column screen_col starts.
  [[nodiscard]] unsigned cursor_x(unsigned long first, unsigned screen_col);
  void draw(unsigned long first_row, unsigned long first_col, unsigned long rows, unsigned cols);

protected:
  ~Kmon_table() = default;

  // Screen rows above the table.
  unsigned top_offset = 0;

private:
  // The data column on screen column c of a window that starts at first.
  [[nodiscard]] unsigned long data_col(unsigned long first, unsigned c)
  { return c == 0 && has_label_col() ? 0 : first + c; }
};
