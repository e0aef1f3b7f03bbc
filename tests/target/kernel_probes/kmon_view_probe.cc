// Linked into a test build of the kernel: the debugger command "Z" opens a
// table view of 40 rows by 12 columns with a label column and a header
// row; "x" leaves it by its own key. "Z" is one of the keys a command
// sequence may use, so a sequence can open the view.
#include "init_prio.h"
#include "kmon_cmd.h"
#include "kmon_input.h"
#include "kmon_table.h"
#include "kmon_term.h"

namespace {

class Probe_table final : public Kmon_table
{
public:
  unsigned col_width(unsigned long col) override { return col ? 6 : 7; }
  unsigned long cols() override { return 12; }
  unsigned long rows() override { return 40; }
  void draw_entry(unsigned long row, unsigned long col) override
  {
    if (!row && !col)
      Kmon::printf("%-7s", "");
    else if (!row)
      Kmon::printf("col%-3lu", col);
    else if (!col)
      Kmon::printf("row%-4lu", row);
    else
      Kmon::printf("%02lu.%02lu ", row, col);
  }
  Action key_pressed(int key, unsigned long *, unsigned long *) override
  {
    return key == 'x' ? Leave_done : Not_handled;
  }
  void print_statline(unsigned long row, unsigned long col) override
  {
    Kmon::print_status_line("probe", "", "cell %lu.%lu", row, col);
  }
  bool has_header_row() override { return true; }
};

class View_probe final : public Kmon_table_module<1>
{
public:
  View_probe() : Kmon_table_module("MISC", Cmds) {}

  int action(int, void *&, char const *&, int &) override
  {
    Probe_table t;
    Kmon::printf("\nprobe: left with %d\n", t.show(1, 1));
    return Done;
  }

private:
  static constexpr Kmon_cmd Cmds[] = {
    { 0, "Z", "tableprobe", "", "Z\ta table view", nullptr },
  };
};

[[gnu::constructor(Init_prio::Kmon_first + 2)]] void init_view_probe()
{
  kmon_construct_static<View_probe>();
}

}
