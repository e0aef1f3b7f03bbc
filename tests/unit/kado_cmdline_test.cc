// The root task's command line: words, flag names and options.
#include <gtest/gtest.h>

#include <string>

#include "cmdline.h"
#include "debug.h"

namespace {

using Kado::Cmdline::Word;

// Runs the command-line parser on literal lines and checks the options, the remaining arguments
// and the printed warnings. parse() sets the global debug mask and the defaults anew, captures
// standard output around the call and returns everything in an Outcome. The mask is both a result
// and the switch for the warnings, so it must be set before each run. Words are pointer and length
// into the line, and str() copies them for comparison.
std::string str(Word w) { return std::string(w.ptr, w.len); }

struct Outcome
{
  // Its debug_mask points to the global mask, so it shows the latest parse, not a saved value.
  Kado::Cmdline::Options o;
  std::string args;
  std::string warnings;
};

Outcome parse(char const *line)
{
  Kado::debug_mask = Kado::Dbg::Info | Kado::Dbg::Warn;
  Outcome r{ { &Kado::debug_mask, { "rom/tiller", 10 }, 2, 0 }, {}, {} };
  testing::internal::CaptureStdout();
  r.args = str(Kado::Cmdline::parse(line, r.o));
  r.warnings = testing::internal::GetCapturedStdout();
  return r;
}

}

TEST(Kado_cmdline, WordsAndQuotes)
{
  struct Case { char const *line, *word, *rest; };
  Case const cases[] = {
    { "  abc def", "abc", "def" },
    { "abc", "abc", "" },
    { "'a b' c", "a b", " c" },
    { "\"x'y\"z", "x'y", "z" },
    { "'open", "", "" },
    { "   ", "", "" },
  };
  for (Case const &c : cases)
    {
      // An unquoted word also takes the one space behind it, while a quoted word stops right after
      // its closing quote, so its rest keeps the space. An unclosed quote gives an empty word and
      // an empty rest.
      auto s = Kado::Cmdline::next_cmdline_word(c.line);
      EXPECT_EQ(str(s.word), c.word) << c.line;
      EXPECT_STREQ(s.rest, c.rest) << c.line;
    }
}

TEST(Kado_cmdline, FlagWords)
{
  using Kado::Cmdline::debug_names;
  // Unknown names are reported only while the warn channel is on.
  Kado::debug_mask = Kado::Dbg::Warn;
  struct Case { char const *value; unsigned long bits; char const *warnings; };
  Case const cases[] = {
    { "warn,boot+exc|bogus", 0x26,
      "KADO: ignore unknown argument for --debug: 'bogus'\n" },
    { "", 0, "" },
    { ",,info||", 1, "" },
    { "all", 0xffffffff, "" },
    { "serv", 0, "KADO: ignore unknown argument for --debug: 'serv'\n" },
    { "ns,ldr", 0x480, "" },
  };
  for (Case const &c : cases)
    {
      testing::internal::CaptureStdout();
      unsigned long bits = Kado::Cmdline::parse_flag_words({ c.value, strlen(c.value) }, debug_names,
                                                           12, "--debug");
      EXPECT_EQ(testing::internal::GetCapturedStdout(), c.warnings) << c.value;
      EXPECT_EQ(bits, c.bits) << c.value;
    }
}

TEST(Kado_cmdline, OptionsThenTheInitProgramsArguments)
{
  // The first word is the program's own name and is skipped. Options end at the first word without
  // a dash, or at "--".
  Outcome r = parse("kado --init=rom/x a b");
  EXPECT_EQ(str(r.o.init), "rom/x");
  EXPECT_EQ(r.args, "a b");

  r = parse("kado -- --init=rom/x");
  EXPECT_EQ(str(r.o.init), "rom/tiller");
  EXPECT_EQ(r.args, "--init=rom/x");

  r = parse("kado --debug=boot,svr --vexa-dbg=exc --ldr-flags=eager_map+exit");
  EXPECT_EQ(*r.o.debug_mask, 0x14u);
  EXPECT_EQ(r.o.program_flags, 0x20u);
  EXPECT_EQ(r.o.loader_flags, 0x11u);
  EXPECT_EQ(r.args, "");
  EXPECT_EQ(r.warnings, "");

  r = parse("kado --init=");
  EXPECT_EQ(str(r.o.init), "");

  r = parse("");
  EXPECT_EQ(r.args, "");
  EXPECT_EQ(str(r.o.init), "rom/tiller");
}

TEST(Kado_cmdline, BadOptionsOnlyWarn)
{
  // Once the mask has no warn channel, the warnings stop.
  Outcome q = parse("kado --bad --debug=boot --worse");
  // boot replaces the mask with 4, so '--worse' is still unknown but goes unreported.
  EXPECT_EQ(q.warnings, "KADO: unknown command-line option '--bad'\n");

  Outcome r = parse("kado --debugX - -ab --bogus=1 'rom/y z'");
  EXPECT_EQ(r.warnings,
            "KADO: unknown command-line option '--debugX'\n"
            "KADO: empty command-line option '-'\n"
            "KADO: unknown command-line option 'a'\n"
            "KADO: unknown command-line option 'b'\n"
            "KADO: unknown command-line option '--bogus=1'\n");
  EXPECT_EQ(*r.o.debug_mask, 3u);
  // The arguments are the raw tail of the line from the first plain word's text on. The opening
  // quote is already consumed and the closing one stays.
  EXPECT_EQ(r.args, "rom/y z'");

  // An unterminated quote ends the line.
  r = parse("kado --init=a 'b c");
  EXPECT_EQ(str(r.o.init), "a");
  EXPECT_EQ(r.args, "");
}
