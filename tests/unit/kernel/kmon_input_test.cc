#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kmon_fakes.h"
#include "kmon_input.h"
#include "kmon_screen.h"

namespace {

using Kmon::input;

TEST(Kmon_match, Names)
{
  struct Case { char const *name, *input; bool exact, match; };
  Case const cases[] = {
    { "tcb", "tcb", true, true },
    { "tcb", "tcb 12", true, true },      // the arguments start at the blank
    { "tcb", "tc", true, false },         // a prefix runs nothing...
    { "tcb", "tc", false, true },         // ...but completes
    { "tcb", "tcbx", false, false },
    { "tcb", "tcb", false, true },
    { "tcb", "tc 1", false, false },      // a blank ends the input early
    { "tcb", "", false, true },
    { "", "x", false, false },
    { nullptr, "x", false, false },
    { "x", nullptr, false, false },
  };
  for (Case const &c : cases)
    EXPECT_EQ(c.match, Kmon::match_name(c.name, c.input, c.exact))
      << c.name << " / " << (c.input ? c.input : "(null)") << " exact " << c.exact;
}

class Kmon_framework : public ::testing::Test, public Kmon_input_fixture
{
protected:
  Kmon_category general{ "GENERAL", "general debugger commands", 0 };
  Kmon_category misc{ "MISC", "misc debugger commands", 2000 };
  Kmon_category info{ "INFO", "information about kernel state", 1 };

  // Constructed last is found first.
  Recording_module threads{ "INFO", {
    { 0, "t", "tcb", "%C", "t[<threadid>]\tshow thread control block", nullptr },
    { 1, "", "tcbdump", "%C", nullptr, nullptr },
    { 2, "l", "list", "%C", "l\tlist threads", nullptr },
    { 3, "", "threadlist", "%C", nullptr, nullptr },
    { 4, "ls", "senderlist", "%q", "ls\tsender list", nullptr },
  } };
  Recording_module tbuf{ "NOWHERE", {
    { 0, "T", "tbuf", "", "T\ttrace buffer", nullptr },
    { 1, "", "tbufdumptext", "", nullptr, nullptr },
    { 2, "", "tbufdumpgzip", "", nullptr, nullptr },
  } };
  Recording_module help{ "GENERAL", {
    { 0, "h", "help", "", "h\tShow this help screen.", nullptr },
    { 1, "?", nullptr, "", nullptr, nullptr },
  } };
};

TEST_F(Kmon_framework, CategoriesAndLookup)
{
  // Sorted by order; an unknown category name lands in MISC.
  Kmon_category *c = Kmon_category::first();
  ASSERT_NE(nullptr, c);
  EXPECT_STREQ("GENERAL", c->name);
  EXPECT_STREQ("INFO", c->next->name);
  EXPECT_STREQ("MISC", c->next->next->name);
  EXPECT_EQ(&misc, tbuf.category());
  EXPECT_EQ(nullptr, Kmon_category::find("NOWHERE", false));

  struct Case { char const *input; bool use_short; Kmon_module *m; int id; };
  Case const cases[] = {
    { "t", true, &threads, 0 },
    { "l", true, &threads, 2 },        // "ls" has two characters
    { "?", true, &help, 1 },
    { "tcb", false, &threads, 0 },
    { "tcb 5", false, &threads, 0 },
    { "tcbdump", false, &threads, 1 },
    { "tc", false, nullptr, 0 },
    { "t", false, nullptr, 0 },
    { "x", true, nullptr, 0 },
  };
  for (Case const &k : cases)
    {
      Kmon_module::Found const f = Kmon_module::find_cmd(k.input, k.use_short);
      EXPECT_EQ(k.m, f.module) << k.input;
      if (k.m && f.cmd)
        EXPECT_EQ(k.id, f.cmd->id) << k.input;
    }
}

TEST_F(Kmon_framework, CompletionListsCandidatesAndTheirCommonPrefix)
{
  EXPECT_EQ(1u, Kmon_module::complete("t"));
  EXPECT_EQ("tbuf \ntbufdumptext \ntbufdumpgzip \ntcb %C\ntcbdump %C\nthreadlist %C\n", term.out);
  term.out.clear();
  EXPECT_EQ(4u, Kmon_module::complete("tbuf"));
  EXPECT_EQ(3u, Kmon_module::complete("tcb"));

  // TAB in long mode: one candidate completes with a blank, several are
  // listed and the line grows to their shared prefix.
  input.short_mode = false;
  term.out.clear();
  term.type("tbufdumpt\t\r");
  Kmon::Input_result r = Kmon::input_long();
  EXPECT_EQ(&tbuf, r.found.module);
  EXPECT_STREQ("", r.args);
  EXPECT_NE(std::string::npos, term.out.find("ext "));

  term.out.clear();
  term.type("tbufd\t\x7f\x7f\t\r\r");
  r = Kmon::input_long();
  EXPECT_EQ(nullptr, r.found.cmd);
  EXPECT_NE(std::string::npos, term.out.find("tbufdumptext \ntbufdumpgzip \n"));
  EXPECT_NE(std::string::npos, term.out.find("unknown command: 'tbufdump'\n"));
  // The line was discarded; an empty one ends the input.
  EXPECT_TRUE(term.keys.empty());
}

TEST_F(Kmon_framework, LongInputPassesTheArgumentTextAndDiscardsUnknownLines)
{
  input.short_mode = false;
  input.headline_shown = true;
  term.type("nothing\rtcb   12 x\r");
  Kmon::Input_result r = Kmon::input_long();
  EXPECT_NE(std::string::npos, term.out.find("unknown command: 'nothing'\n"));
  EXPECT_EQ(&threads, r.found.module);
  EXPECT_STREQ("12 x", r.args);

  term.type("\r");
  r = Kmon::input_long();
  EXPECT_EQ(nullptr, r.found.cmd);
  EXPECT_FALSE(input.headline_shown);

  // Over-long input keeps 255 characters.
  term.type(std::string(400, 'a') + "\r\r");
  r = Kmon::input_long();
  EXPECT_EQ(nullptr, r.found.cmd);
  EXPECT_NE(std::string::npos, term.out.find("'" + std::string(255, 'a') + "'"));
}

TEST_F(Kmon_framework, ShortInput)
{
  // Control keys and special key codes are ignored, F1 is help.
  term.key(0x01);
  term.key(0x1b8);
  term.key(0x1c0);
  Kmon::Input_result r = Kmon::input_short();
  EXPECT_EQ(&help, r.found.module);
  EXPECT_EQ(0, r.found.cmd->id);

  // A key without a command is swallowed; Return shows the CPU list again.
  input.headline_shown = true;
  term.type("#\r");
  r = Kmon::input_short();
  EXPECT_EQ(nullptr, r.found.cmd);
  EXPECT_FALSE(r.leave);
  EXPECT_FALSE(input.headline_shown);

  // A key handed back by a view comes first.
  EXPECT_TRUE(Kmon::handle_view_key('t'));
  EXPECT_TRUE(Kmon::handle_view_key('_'));
  EXPECT_FALSE(Kmon::handle_view_key('#'));
  term.type("\r");
  r = Kmon::input_short();
  EXPECT_EQ(nullptr, r.found.cmd);  // '_' names no command here
  input.pending_key = 't';
  r = Kmon::input_short();
  EXPECT_EQ(&threads, r.found.module);
}

TEST_F(Kmon_framework, HelpPadsToColumn27AndHidesRecordsWithoutText)
{
  Kmon::print_help();
  std::string const &o = term.out;
  EXPECT_EQ(0u, o.find("\n\e[1m[GENERAL]\e[0m general debugger commands\n"
                       "  h                        Show this help screen.\n"
                       "\e[1m[INFO]\e[0m information about kernel state\n"
                       "  t[<threadid>]            show thread control block\n"))
    << o;
  EXPECT_EQ(std::string::npos, o.find("tcbdump"));
  EXPECT_NE(std::string::npos, o.find("[MISC]\e[0m misc debugger commands\n  T "));
}

// Runs `format` for a record of its own with the keys; the result of
// execute_cmd and the argument bytes.
struct Parse
{
  int result;
  std::vector<unsigned char> bytes;
  std::string out;
  bool called;
};

class Kmon_parser : public ::testing::Test, public Kmon_input_fixture
{
protected:
  Parse parse(char const *format, std::string const &keys, char const *long_args = nullptr)
  {
    unsigned char buf[64];
    memset(buf, 0xee, sizeof(buf));
    Recording_module m("MISC", { { 7, "@", "at", format, nullptr, buf } });
    term.out.clear();
    term.keys.clear();
    term.type(keys);
    input.short_mode = long_args == nullptr;
    int const r = Kmon::execute_cmd(&m, &m.table[0], long_args, Kmon::Key_none);
    std::vector<unsigned char> bytes(buf, buf + sizeof(buf));
    while (!bytes.empty() && bytes.back() == 0xee)
      bytes.pop_back();
    return { r, bytes, term.out, !m.calls.empty() };
  }

  template<typename T>
  static T value(Parse const &p)
  {
    T v{};
    EXPECT_GE(p.bytes.size(), sizeof(T));
    memcpy(&v, p.bytes.data(), sizeof(T));
    return v;
  }
};

TEST_F(Kmon_parser, Numbers)
{
  struct Case { char const *format, *keys; long long value; };
  Case const cases[] = {
    { "%i", "0x1f\r", 31 },
    { "%i", "017\r", 15 },
    { "%i", "-12\r", -12 },
    { "%i", "0x\b\b9 ", 9 },             // erasing "x" and "0" goes back to decimal
    { "%d", "\b\b5\r", 5 },              // backspace on nothing does nothing
    { "%d", "-4\b\b7\r", 7 },            // erasing "-" clears the sign
    { "%x", "12\b3\r", 0x13 },
    { "%x", "0xff\r", 0xff },             // a typed "0x" is erased
    { "%x", "1g2\r", 0x12 },              // non-digits are ignored
    { "%u", "4294967295\r", 0xffffffffLL },
    { "%3d", "12345", 123 },              // the width ends the number
    { "%p", "0x1234567899", 0x12345678 }, // 8 digits, "0x" not counted
    { "%o", "17\r", 15 },
  };
  for (Case const &c : cases)
    {
      Parse const p = parse(c.format, c.keys);
      EXPECT_EQ(1, p.result) << c.format << " " << c.keys;
      EXPECT_EQ(Unsigned32(c.value), value<Unsigned32>(p)) << c.format << " " << c.keys;
      EXPECT_EQ(4u, p.bytes.size()) << c.format;
    }
  // The size letters.
  Parse p = parse("%hx", "123456");
  EXPECT_EQ(2u, p.bytes.size());
  EXPECT_EQ(0x1234, value<Unsigned16>(p));
  p = parse("%llx", "123456789abcdef01");
  EXPECT_EQ(8u, p.bytes.size());
  EXPECT_EQ(0x123456789abcdef0ULL, value<Unsigned64>(p));
  p = parse("%lhd", "70000\r");  // "h" after "l" cancels it: 32 bits
  EXPECT_EQ(70000u, value<Unsigned32>(p));
}

TEST_F(Kmon_parser, AbortsWithoutCallingTheAction)
{
  for (auto [format, keys] : { std::pair{ "%d", "\r" }, { "%x", "1\x1b" }, { "%c", "\x1b" },
                               { "%8s", "ab\x1b" }, { "%y", "" } })
    {
      Parse const p = parse(format, keys);
      EXPECT_EQ(3, p.result) << format;
      EXPECT_FALSE(p.called) << format;
    }
  EXPECT_NE(std::string::npos, parse("%y", "").out.find(" unknown format! \n"));
}

TEST_F(Kmon_parser, StringsCharactersAndLiterals)
{
  Parse p = parse("%20s", std::string(25, 'a') + " ");
  EXPECT_EQ(1, p.result);
  ASSERT_EQ(20u, p.bytes.size());
  EXPECT_EQ(std::string(19, 'a'), std::string(reinterpret_cast<char const *>(p.bytes.data())));

  p = parse("%8sX", "ab\x7f" "cd\r");
  EXPECT_STREQ("acd", reinterpret_cast<char const *>(p.bytes.data()));

  // Literal text is the prompt of the next argument; %c echoes, %C not.
  p = parse(" [l]ist: %c%C", "lq");
  EXPECT_EQ(" [l]ist: l", p.out);
  EXPECT_EQ((std::vector<unsigned char>{ 'l', 'q' }), p.bytes);

  // A zero width reads nothing.
  p = parse("%0s%c", "z");
  EXPECT_EQ((std::vector<unsigned char>{ 'z' }), p.bytes);
}

TEST_F(Kmon_parser, LongModeReadsTheArgumentText)
{
  Parse const p = parse("%d%4s%c", "", "-5 abcdef");
  EXPECT_EQ(1, p.result);
  EXPECT_EQ(-5, value<Signed32>(p));
  EXPECT_STREQ("abc", reinterpret_cast<char const *>(p.bytes.data() + 4));
  EXPECT_EQ('\r', p.bytes[8]);  // the text's end reads as carriage return
  EXPECT_EQ("", p.out);         // nothing is echoed
}

TEST_F(Kmon_parser, AnActionAsksForMoreInput)
{
  unsigned char first = 0, second[4] = {};
  Recording_module m("MISC", { { 3, "@", "at", "%c", nullptr, &first } });
  m.next_format = " value=%x";
  m.next_args = second;
  term.type("vab\r");
  EXPECT_EQ(1, Kmon::execute_cmd(&m, &m.table[0], nullptr, Kmon::Key_none));
  EXPECT_EQ('v', first);
  Unsigned32 v;
  memcpy(&v, second, 4);
  EXPECT_EQ(0xabu, v);
  EXPECT_EQ((std::vector<int>{ 3, 3 }), m.calls);
  EXPECT_EQ("v value=ab", term.out);

  // Leave, stay and abort pass through.
  for (auto [result, parser] : { std::pair{ 1, 0 }, { 2, 2 }, { 3, 3 }, { 9, 3 } })
    {
      Recording_module r("MISC", { { 0, "@", "at", "", nullptr, nullptr } });
      r.result = result;
      EXPECT_EQ(parser, Kmon::execute_cmd(&r, &r.table[0], nullptr, Kmon::Key_none));
    }
}

TEST(Kmon_pager, LinesPagesAndAbort)
{
  Kmon_input_fixture f;
  // 23 lines pass on a 25-line screen: the call after the 22nd asks.
  unsigned n = 0;
  for (int i = 0; i < 22; ++i)
    ASSERT_TRUE(Kmon::pager(n)) << i;
  EXPECT_EQ("", f.term.out);

  f.term.type("\r");
  EXPECT_TRUE(Kmon::pager(n));  // Return: one more line
  EXPECT_NE(std::string::npos, f.term.out.find("--- CR: line, SPACE: page, ESC: abort ---\r\e[K"));
  f.term.type(" ");
  EXPECT_TRUE(Kmon::pager(n));  // asks again at once; Space: a new page
  for (int i = 0; i < 22; ++i)
    ASSERT_TRUE(Kmon::pager(n)) << i;
  EXPECT_TRUE(f.term.keys.empty());
  for (char abort : { 'q', '^', '\x1b' })
    {
      unsigned m = 100;
      f.term.type(std::string(1, abort));
      EXPECT_FALSE(Kmon::pager(m)) << abort;
    }
}

TEST(Kmon_prompt, ColourAndWidth)
{
  Kmon_input_fixture f;
  EXPECT_STREQ("\e[32m", Kmon::input.prompt_color);
  EXPECT_TRUE(Kmon::set_prompt_color('r'));
  EXPECT_STREQ("\e[31m", Kmon::input.prompt_color);
  EXPECT_TRUE(Kmon::set_prompt_color('W'));
  EXPECT_STREQ("\e[37;1m", Kmon::input.prompt_color);
  EXPECT_FALSE(Kmon::set_prompt_color('x'));
  EXPECT_FALSE(Kmon::set_prompt_color('l'));
  EXPECT_STREQ("\e[37;1m", Kmon::input.prompt_color);

  EXPECT_EQ(3u, Kmon::visible_width("\e[1ma\e[0mbc"));
  EXPECT_EQ(1u, Kmon::visible_width("x\e[33"));  // runs to the end
  Kmon::reprint_prompt();
  EXPECT_EQ("\e[37;1mkmon: \e[m", f.term.out);
}

} // namespace
