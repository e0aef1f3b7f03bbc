#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "kmon_fakes.h"
#include "kmon_input.h"
#include "kmon_screen.h"
#include "kmon_table.h"
#include "kmon_term.h"

namespace {

using Cell = std::pair<unsigned long, unsigned long>;

// A table of n_rows x widths.size() cells that prints "r.c" in each; "x"
// leaves with 1, "y" with 0, "e" edits, "r" redraws, "m" moves to column 2.
class Grid final : public Kmon_table
{
public:
  Grid(unsigned long n_rows, std::vector<unsigned> widths, bool label, bool header,
       unsigned screen_width = 80)
  : _rows(n_rows), _widths(std::move(widths)), _label(label), _header(header), _width(screen_width)
  {}

  unsigned col_width(unsigned long c) override { return _widths.at(c); }
  unsigned long cols() override { return _widths.size(); }
  unsigned long rows() override { return _rows; }
  void draw_entry(unsigned long r, unsigned long c) override
  {
    Kmon::printf("%-*.*s", int(_widths[c]), int(_widths[c]),
                 (std::to_string(r) + "." + std::to_string(c)).c_str());
    drawn.push_back({ r, c });
  }
  Action key_pressed(int key, unsigned long *, unsigned long *c) override
  {
    switch (key)
      {
      case 'x': return Leave_done;
      case 'y': return Leave;
      case 'e': return Edit;
      case 'r': return Redraw;
      case 'm': *c = 2; return Handled;
      default: return Not_handled;
      }
  }
  void print_statline(unsigned long r, unsigned long c) override { cursor.push_back({ r, c }); }
  bool has_label_col() override { return _label; }
  bool has_header_row() override { return _header; }
  unsigned width() override { return _width; }
  bool edit_entry(unsigned long, unsigned long, unsigned, unsigned) override
  {
    ++edits;
    return true;
  }

  // The cells of the last n drawn.
  std::set<Cell> last_drawn(size_t n) const
  {
    return std::set<Cell>(drawn.end() - long(n), drawn.end());
  }

  std::vector<Cell> drawn;
  std::vector<Cell> cursor;
  unsigned edits = 0;

private:
  unsigned long _rows;
  std::vector<unsigned> _widths;
  bool _label, _header;
  unsigned _width;
};

TEST(Kmon_table, ColumnFitAndCursorX)
{
  Kmon_input_fixture f;
  struct Case
  {
    bool label;
    unsigned width;
    unsigned long first;
    unsigned fit;
    unsigned used;
  } const cases[] = {
    { true, 40, 0, 4, 38 },   // 4+1, then 10+1 each: a fifth would need 49
    { true, 38, 0, 4, 38 },   // the column that exactly fills the width is in
    { true, 37, 0, 3, 27 },
    { true, 40, 1, 4, 38 },   // the label column, then columns 2 to 4
    { true, 40, 2, 3, 27 },   // columns 3 and 4 are the last
    { false, 40, 1, 3, 33 },  // no label: columns 1 to 3
    { false, 4, 1, 0, 0 },    // not even one column fits
  };
  for (Case const &c : cases)
    {
      Grid g(3, { 4, 10, 10, 10, 10 }, c.label, false, c.width);
      unsigned used = 99;
      EXPECT_EQ(c.fit, g.fit_cols(c.first, &used)) << c.width << " " << c.first;
      EXPECT_EQ(c.used, used) << c.width << " " << c.first;
    }
  Grid labelled(3, { 4, 10, 10, 10, 10 }, true, false);
  EXPECT_EQ(0u, labelled.cursor_x(0, 0));
  EXPECT_EQ(16u, labelled.cursor_x(0, 2));
  EXPECT_EQ(16u, labelled.cursor_x(2, 2));  // label, then column 3
  Grid plain(3, { 4, 10, 10, 10, 10 }, false, false);
  EXPECT_EQ(22u, plain.cursor_x(1, 2));     // columns 1 and 2 before it
}

TEST(Kmon_table, SteppingWrapsBetweenRowsAndStaysOffTheFixedCells)
{
  Kmon_input_fixture f;
  Grid g(4, { 3, 3, 3, 3, 3 }, true, true);
  struct Step
  {
    int key;
    Cell at;
  } const steps[] = {
    { 'h', { 1, 1 } },               // not into the label column or the header
    { 'k', { 1, 1 } },
    { 'l', { 1, 2 } },
    { Kmon_keys::Right, { 1, 3 } },
    { 'm', { 1, 2 } },               // the view's own move
    { 'l', { 1, 3 } },
    { 'l', { 1, 4 } },
    { 'l', { 2, 1 } },               // after the last column: the next row
    { 'h', { 1, 4 } },               // before the first: the previous row's last
    { 'L', { 3, 4 } },
    { 'l', { 3, 4 } },               // the last cell of the table stays
    { 'j', { 3, 4 } },
    { 'H', { 1, 1 } },
    { 'J', { 3, 1 } },
    { Kmon_keys::Up, { 2, 1 } },
    { 'K', { 1, 1 } },
    { Kmon_keys::Down, { 2, 1 } },
    { 'q', { 2, 1 } },               // names no command: ignored
  };
  for (Step const &s : steps)
    f.term.key(s.key);
  f.term.type("x");
  EXPECT_EQ(1, g.show(0, 0));  // the cursor starts on the first data cell
  ASSERT_EQ(std::size(steps) + 1, g.cursor.size());
  EXPECT_EQ(Cell(1, 1), g.cursor[0]);
  for (size_t i = 0; i < std::size(steps); ++i)
    EXPECT_EQ(steps[i].at, g.cursor[i + 1]) << "step " << i;
}

TEST(Kmon_table, ScrollingKeepsTheLabelColumnAndTheHeaderRow)
{
  Kmon_input_fixture f;
  // 30 rows do not fit 24 lines; 3 of the 9 data columns fit 40 characters.
  Grid g(30, { 4, 10, 10, 10, 10, 10, 10, 10, 10, 10 }, true, true, 40);
  f.term.type("lll");
  f.term.type("x");
  EXPECT_EQ(1, g.show(1, 1));
  EXPECT_EQ(Cell(1, 4), g.cursor.back());
  // The window moved right by one column; the label column stayed.
  std::set<Cell> const w = g.last_drawn(24 * 4);
  EXPECT_TRUE(w.count({ 5, 0 }));
  EXPECT_TRUE(w.count({ 5, 4 }));
  EXPECT_FALSE(w.count({ 5, 1 }));
  EXPECT_TRUE(w.count({ 0, 2 }));  // the header row on top
  // Narrower than the screen: the rest of each row is erased by count.
  EXPECT_NE(std::string::npos, f.term.out.find("\e[3X\n"));
  // The cursor is put after the label and the columns before it.
  EXPECT_NE(std::string::npos, f.term.out.find("\e[2;28H"));

  // The window follows the cursor down and keeps its first row at the end.
  g.drawn.clear();
  g.cursor.clear();
  f.term.type("L");
  f.term.type("x");
  EXPECT_EQ(1, g.show(1, 1));
  EXPECT_EQ(Cell(29, 9), g.cursor.back());
  std::set<Cell> const end = g.last_drawn(24 * 4);
  EXPECT_TRUE(end.count({ 29, 9 }));
  EXPECT_TRUE(end.count({ 7, 0 }));   // rows 7 to 29 below the header
  EXPECT_FALSE(end.count({ 6, 0 }));
  EXPECT_TRUE(end.count({ 0, 0 }));
}

TEST(Kmon_table, LeavingEditingAndRedrawing)
{
  Kmon_input_fixture f;
  Grid g(3, { 3, 3, 3 }, false, false);
  // A table that fits the screen's width clears the row's end.
  f.term.type("y");
  EXPECT_EQ(0, g.show(0, 0));
  EXPECT_NE(std::string::npos, f.term.out.find("0.0:0.1 0.2\e[K\n"));
  // The rows of the window below the table are cleared.
  EXPECT_NE(std::string::npos, f.term.out.find("2.2\e[K\n\e[K\n"));

  // An edit draws only its cell again; a redraw the whole window.
  size_t const before = g.drawn.size();
  f.term.type("lerx");
  EXPECT_EQ(1, g.show(0, 0));
  EXPECT_EQ(1u, g.edits);
  EXPECT_EQ(before + 9 + 1 + 9, g.drawn.size());
  EXPECT_EQ(Cell(0, 1), g.drawn[before + 9]);

  // ESC leaves, clears the input row and ends a command sequence.
  EXPECT_FALSE(Kmon::input.sequence_break);
  f.term.type("\x1b");
  EXPECT_EQ(0, g.show(0, 0));
  EXPECT_TRUE(Kmon::input.sequence_break);
  std::string const tail = "\e[25;7H\e[K";
  EXPECT_EQ(tail, f.term.out.substr(f.term.out.size() - tail.size()));

  // A key that a command or the loop takes back leaves for it.
  f.term.type("_");
  EXPECT_EQ(0, g.show(0, 0));
  EXPECT_EQ('_', Kmon::input.pending_key);
}

TEST(Kmon_table, AnEmptyTableOnlyLeaves)
{
  Kmon_input_fixture f;
  Grid g(0, { 3, 3 }, true, true);
  f.term.type("hljkKJHL\x1b");
  EXPECT_EQ(0, g.show(0, 0));
  EXPECT_TRUE(f.term.keys.empty());
  EXPECT_TRUE(g.drawn.empty());
}

} // namespace
