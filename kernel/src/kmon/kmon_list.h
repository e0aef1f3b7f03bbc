#pragma once
// A full-screen browser over a vertical list of items (one line each,
// indented as a tree) with a movable selection, display modes, a
// link-follow key and a filter that shows only the lines an extended
// regular expression matches. The items and their lines come from the
// derived class.

#include "kmon_regex.h"
#include "string_buffer.h"

class Kmon_list
{
public:
  using Item = void *;

  Kmon_list();

  [[nodiscard]] virtual char const *mode_str() const { return "[std mode]"; }
  virtual void next_mode() {}
  virtual void next_view() {}
  [[nodiscard]] virtual Item first_item() = 0;
  // Appends the item's line and/or its key help; false for no text.
  virtual bool show_item(String_buffer *line, String_buffer *info, Item item) = 0;
  [[nodiscard]] virtual char const *header() = 0;
  // One step in direction dir (+1/-1): the number of steps done, 0 at an end.
  virtual int seek(int dir, Item *item) = 0;
  virtual int enter_item(Item) { return 1; }
  [[nodiscard]] virtual Item follow_link(Item item) { return item; }
  virtual int handle_key(Item, int) { return 0; }
  [[nodiscard]] virtual Item parent(Item) { return nullptr; }
  [[nodiscard]] virtual Item get_valid(Item item) { return item; }

  void set_start(Item item) { _start = item; }
  void do_list();

  // The item's line (indented by its ancestors), null when it has none or
  // the filter hides it.
  [[nodiscard]] char const *format_item(Item item, String_buffer *info);
  // Moves *item by |count| items in the direction of count's sign; the
  // number passed.
  int step(int count, Item *item);

protected:
  ~Kmon_list() = default;

  static constexpr unsigned Filter_size = 20;

private:
  void draw();
  int cursor_row_of(Item item);
  // The item itself when it shows, else the nearest one after it, else
  // the nearest one before it.
  [[nodiscard]] Item first_visible(Item item);
  // Edits the filter on the status line and compiles what it holds.
  void read_filter();

  Item _start = nullptr;
  Item _last_shown = nullptr;
  Item _selected = nullptr;
  unsigned _lines;
  unsigned _shown = 0;
  char _filter[Filter_size] = {};
  Kmon_regex _regex;
};
