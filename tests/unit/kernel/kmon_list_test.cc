#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kmon_fakes.h"
#include "kmon_list.h"

namespace {

// Items 0..n-1 as pointers into a table; odd items are children of the
// item before them, items listed in `hidden` have no line.
class Number_list final : public Kmon_list
{
public:
  Number_list(unsigned n, std::vector<unsigned> hidden) : _n(n), _hidden(std::move(hidden)) {}

  Item first_item() override { return item(0); }
  bool show_item(String_buffer *line, String_buffer *, Item i) override
  {
    for (unsigned h : _hidden)
      if (index(i) == h)
        return false;
    if (line)
      line->printf("item %u", index(i));
    return true;
  }
  char const *header() override { return "[Numbers]"; }
  int seek(int dir, Item *i) override
  {
    unsigned const x = index(*i);
    if ((dir < 0 && x == 0) || (dir > 0 && x + 1 >= _n))
      return 0;
    *i = item(x + unsigned(dir));
    return 1;
  }
  Item parent(Item i) override { return index(i) % 2 ? item(index(i) - 1) : nullptr; }

  Item item(unsigned x) { return &_slots[x]; }
  unsigned index(Item i) const { return unsigned(static_cast<char *>(i) - _slots); }

private:
  unsigned _n;
  std::vector<unsigned> _hidden;
  char _slots[64] = {};
};

TEST(Kmon_list, SteppingSkipsHiddenItemsAndStopsAtTheEnds)
{
  Kmon_input_fixture f;
  Number_list l(10, { 3, 4, 8 });
  Kmon_list::Item i = l.item(2);
  EXPECT_EQ(1, l.step(1, &i));
  EXPECT_EQ(5u, l.index(i));  // 3 and 4 have no line
  EXPECT_EQ(2, l.step(2, &i));
  EXPECT_EQ(7u, l.index(i));
  EXPECT_EQ(1, l.step(99999, &i));  // 8 hidden, 9 the last
  EXPECT_EQ(9u, l.index(i));
  EXPECT_EQ(0, l.step(1, &i));
  EXPECT_EQ(9u, l.index(i));
  EXPECT_EQ(6, l.step(-99999, &i));
  EXPECT_EQ(0u, l.index(i));
  EXPECT_EQ(0, l.step(-1, &i));

  // Children are indented by their ancestors; hidden items have no line.
  EXPECT_STREQ(" item 5", l.format_item(l.item(5), nullptr));
  EXPECT_STREQ("item 6", l.format_item(l.item(6), nullptr));
  EXPECT_EQ(nullptr, l.format_item(l.item(4), nullptr));
}

TEST(Kmon_list, EmptyListAndCommandKeys)
{
  Kmon_input_fixture f;
  struct Empty final : public Kmon_list
  {
    Item first_item() override { return nullptr; }
    bool show_item(String_buffer *, String_buffer *, Item) override { return false; }
    char const *header() override { return "[None]"; }
    int seek(int, Item *) override { return 0; }
  } empty;
  empty.do_list();
  EXPECT_NE(std::string::npos, f.term.out.find("[None]\e[K\n[EMPTY]\n"));
  EXPECT_TRUE(f.term.keys.empty());

  // ESC leaves; Tab on an item that links to itself changes nothing.
  Number_list l(4, {});
  f.term.type("\tj\x1b");
  l.do_list();
  EXPECT_TRUE(f.term.keys.empty());
  EXPECT_NE(std::string::npos, f.term.out.find("item 3\e[K\n"));
  EXPECT_TRUE(Kmon::input.sequence_break);  // ESC ends a command sequence
}

// What the screen shows from the last time `marker` was printed on.
std::string since(std::string const &out, std::string const &marker)
{
  size_t const at = out.rfind(marker);
  return at == std::string::npos ? std::string() : out.substr(at);
}

TEST(Kmon_list, FilterShowsTheMatchingLines)
{
  Kmon_input_fixture f;
  Number_list l(12, {});
  // Children are matched with their indentation.
  f.term.type("/^ item 1|m 1[01]\r");
  f.term.type("\x1b");
  l.do_list();
  EXPECT_TRUE(f.term.keys.empty());
  std::string const shown = since(f.term.out, "Regexp=");
  EXPECT_NE(std::string::npos, shown.find("\e[2;1H item 1\e[K\nitem 10\e[K\n item 11\e[K\n\e[K\n"));
  EXPECT_EQ(std::string::npos, shown.find("item 2"));
  EXPECT_NE(std::string::npos, shown.find("[std mode] (^ item 1|m 1[01])"));

  // A filter that matches nothing leaves the window empty, and keys that
  // need an item do nothing; an empty filter shows every item again.
  Number_list m(4, {});
  f.term.type("/nothing\r\r\t");
  f.term.type("/\b\b\b\b\b\b\b\r\x1b");
  m.do_list();
  EXPECT_TRUE(f.term.keys.empty());
  std::string const none = since(f.term.out, "(nothing)");
  EXPECT_EQ(std::string::npos, none.substr(0, none.find("Regexp=")).find("item"));
  std::string const all = since(f.term.out, "Regexp=");
  EXPECT_NE(std::string::npos, all.find("item 0\e[K\n item 1\e[K\nitem 2\e[K\n item 3\e[K\n"));
  EXPECT_EQ(std::string::npos, all.find(" ("));
}

TEST(Kmon_list, AFilterThatCannotRunIsReportedAndCleared)
{
  Kmon_input_fixture f;
  Number_list l(4, {});
  // One that does not compile.
  f.term.type("/item (\r");
  f.term.type("z");  // the key that takes the message away
  f.term.type("\x1b");
  l.do_list();
  EXPECT_TRUE(f.term.keys.empty());
  std::string const after = since(f.term.out, "Error in regexp");
  ASSERT_FALSE(after.empty());
  EXPECT_NE(std::string::npos, f.term.out.find("search: \e[mError in regexp"));
  EXPECT_NE(std::string::npos, after.find("item 0\e[K\n item 1\e[K\nitem 2\e[K\n"));
  EXPECT_EQ(std::string::npos, after.find("(item ("));

  // An edit left with ESC leaves its text as the filter: one that cannot
  // run is reported too, never kept beside the older expression.
  Number_list m(4, {});
  f.term.type("/item 2\r");
  f.term.type("/(\x1b");
  f.term.type("z\x1b");
  m.do_list();
  EXPECT_TRUE(f.term.keys.empty());
  std::string const cancelled = since(f.term.out, "Error in regexp");
  ASSERT_FALSE(cancelled.empty());
  EXPECT_LT(f.term.out.rfind("Regexp=item 2"), f.term.out.rfind("Error in regexp"));
  EXPECT_NE(std::string::npos, cancelled.find("\e[2;1Hitem 2\e[K\n item 3\e[K\n"));
  EXPECT_EQ(std::string::npos, cancelled.find("(item 2"));
}

} // namespace
