/*
 * Runs the regular expression matcher and its wrapper Kmon_regex through tables of patterns, both
 * good and bad, and through generated ones. Each Kregex holds a record from a fixed pool once
 * compile() succeeds, and exec() then reports the leftmost-longest match as a pair of offsets.
 * Several tests end by filling the whole pool, which works only if every earlier expression gave
 * its record back.
 */
#include <gtest/gtest.h>

#include <string>

#include "kmon_regex.h"
#include "kregex.h"

namespace {

struct Case
{
  char const *pattern;
  char const *text;
  int start;  // -1: no match
  // One past the last matched character: "abc" in "xxabcxx" gives 2 and 5. Not looked at when
  // start is -1.
  int end;
};

// Where the leftmost-longest match of each pattern lies.
Case const matches[] = {
  { "abc", "xxabcxx", 2, 5 },
  { "abc", "ab", -1, 0 },
  { "a|ab|abc", "xabcd", 1, 4 },       // the longest of the leftmost
  { "abcd|c", "abcd", 0, 4 },          // leftmost beats first found
  { "(a|b)*c", "xababcx", 1, 6 },
  { "a+", "baaab", 1, 4 },
  { "ba?c", "bc bac", 0, 2 },
  { "a{2,3}", "aaaa", 0, 3 },
  { "a{2}", "a", -1, 0 },
  { "a{2,}", "aaaaab", 0, 5 },
  { "x(ab){0,2}y", "xababy", 0, 6 },
  { "x(ab){0,2}y", "xabababy", -1, 0 },
  { "a{0}b", "ab", 1, 2 },
  { "^ab", "abab", 0, 2 },
  { "^b", "ab", -1, 0 },
  { "b$", "abab", 3, 4 },
  { "a$|b", "ab", 1, 2 },
  { "a^b", "ab", -1, 0 },
  { "$", "abc", 3, 3 },
  { "", "abc", 0, 0 },
  { "x*", "abc", 0, 0 },
  { "a.c", "abc a\nc", 0, 3 },
  { "[abc]+", "xxcabz", 2, 5 },
  { "[^abc]+", "abxyzc", 2, 5 },
  { "[a-c]+", "zbcad", 1, 4 },
  { "[]a]+", "x]a]y", 1, 4 },          // "]" first is a member
  { "[^]a]", "]]ab", 3, 4 },
  { "[a-]+", "b-a-", 1, 4 },           // "-" last is a member
  { "[[:digit:]]+", "ab123c", 2, 5 },
  { "[[:alpha:][:space:]]+", "12ab c3", 2, 6 },
  { "[[:xdigit:]]+", "xyzBEEFg", 3, 7 },
  { "[[.a.]-c]+", "xabcd", 1, 4 },
  { "[[=b=]]", "abc", 1, 2 },
  { "\\.\\*", "a.*b", 1, 3 },
  { "a)", "a)", 0, 2 },                // ")" alone is ordinary
  { "(a*)*b", "aaab", 0, 4 },          // a loop that may match nothing
  { "(a*)+$", "aaa", 0, 3 },
  { "()x", "ax", 1, 2 },
  { "(|a)b", "ab", 0, 2 },
  { "Thread.*kado", "[Thread] {kado    }", 1, 14 },
};

TEST(Kregex, LeftmostLongestMatches)
{
  for (Case const &c : matches)
    {
      Kregex re;
      ASSERT_EQ(Kregex::Ok, re.compile(c.pattern)) << c.pattern;
      // Starts with values that no table entry expects, so a match that exec() fails to write is
      // noticed.
      Kregex::Match m{ 99, 99 };
      Kregex::Err const e = re.exec(c.text, &m);
      if (c.start < 0)
        EXPECT_EQ(Kregex::No_match, e) << c.pattern << " on " << c.text;
      else
        {
          ASSERT_EQ(Kregex::Ok, e) << c.pattern << " on " << c.text;
          EXPECT_EQ(size_t(c.start), m.start) << c.pattern << " on " << c.text;
          EXPECT_EQ(size_t(c.end), m.end) << c.pattern << " on " << c.text;
        }
    }
}

struct Bad
{
  char const *pattern;
  Kregex::Err err;
};

// Each error has its own code. A count of 256 is refused as an interval, while 200 is a valid
// count whose expansion no longer fits the automaton and so gives No_space.
Bad const bad[] = {
  { "(ab", Kregex::Bad_paren },
  { "a(b|c", Kregex::Bad_paren },
  { "[ab", Kregex::Bad_bracket },
  { "[", Kregex::Bad_bracket },
  { "[]", Kregex::Bad_bracket },
  { "[[:alpha:]", Kregex::Bad_bracket },
  { "[[:alpha", Kregex::Bad_bracket },
  { "[[:nope:]]", Kregex::Bad_class },
  { "[[.ab.]]", Kregex::Bad_collate },
  { "[z-a]", Kregex::Bad_range },
  { "[[:digit:]-z]", Kregex::Bad_range },
  { "[a-[:digit:]]", Kregex::Bad_range },
  { "*a", Kregex::Bad_repeat },
  { "a|+b", Kregex::Bad_repeat },
  { "(*a)", Kregex::Bad_repeat },
  { "{1}", Kregex::Bad_repeat },
  { "a{", Kregex::Bad_brace },
  { "a{1", Kregex::Bad_brace },
  { "a{1,2", Kregex::Bad_brace },
  { "a{,2}", Kregex::Bad_interval },
  { "a{2,1}", Kregex::Bad_interval },
  { "a{1x}", Kregex::Bad_interval },
  { "a{256}", Kregex::Bad_interval },
  { "a{99999999999999999999}", Kregex::Bad_interval },
  { "ab\\", Kregex::Bad_escape },
  // Bounded: the automaton, the nesting and the parsed nodes.
  { "a{200}", Kregex::No_space },
  { "(a{100}){100}", Kregex::No_space },
  { "((((((((((a))))))))))", Kregex::No_space },
  { "a*********************", Kregex::No_space },
  { "[a][b][c][d][e][f][g][h][i]", Kregex::No_space },
};

TEST(Kregex, BadPatternsAreRefusedAndHoldNothing)
{
  for (Bad const &b : bad)
    {
      Kregex re;
      EXPECT_EQ(b.err, re.compile(b.pattern)) << b.pattern;
      EXPECT_FALSE(re.compiled()) << b.pattern;
      // An expression without a compiled pattern may still be asked; it finds nothing, and a null
      // match pointer is allowed.
      EXPECT_EQ(Kregex::No_match, re.exec("a", nullptr));
    }
  // A pattern longer than the parser's nodes.
  std::string const long_pattern(Kregex::Max_nodes + 1, 'a');
  Kregex re;
  EXPECT_EQ(Kregex::No_space, re.compile(long_pattern.c_str()));
  // Every refused pattern gave its record back.
  Kregex all[Kregex::Records];
  // Takes every record at once, so a single one lost by a failed compile would make the last round
  // fail.
  for (Kregex &r : all)
    EXPECT_EQ(Kregex::Ok, r.compile("a"));
}

TEST(Kregex, RecordsComeFromTheirPool)
{
  Kregex all[Kregex::Records];
  for (Kregex &r : all)
    ASSERT_EQ(Kregex::Ok, r.compile("x"));
  Kregex one_more;
  // An empty pool gives the same error as a pattern that is too large.
  EXPECT_EQ(Kregex::No_space, one_more.compile("x"));
  // Compiling again reuses the record it holds; freeing gives it back.
  EXPECT_EQ(Kregex::Ok, all[0].compile("y"));
  all[1].free();
  // Succeeds only because all[1] has just returned its record; the others still hold theirs.
  EXPECT_EQ(Kregex::Ok, one_more.compile("z"));
  EXPECT_EQ(Kregex::Ok, one_more.exec("az", nullptr));
}

TEST(Kregex, LongTextIsMatchedInOnePass)
{
  // Many starts and a loop that matches nothing: still one pass.
  std::string text(20000, 'a');
  Kregex re;
  // A run of 20000 letters splits into ones and twos in exponentially many ways, so a matcher that
  // tried them one by one would not finish.
  ASSERT_EQ(Kregex::Ok, re.compile("(a|aa)*(a*)*b"));
  EXPECT_EQ(Kregex::No_match, re.exec(text.c_str(), nullptr));
  text += 'b';
  Kregex::Match m;
  ASSERT_EQ(Kregex::Ok, re.exec(text.c_str(), &m));
  EXPECT_EQ(0u, m.start);
  // The added b makes the whole text match, from 0 to 20001.
  EXPECT_EQ(text.size(), m.end);
}

TEST(Kregex, AnyTypedFilterCompilesOrFailsCleanly)
{
  // Filters as an operator might type them, from the special characters.
  static char const alphabet[] = "ab()[]{}|*+?^$.\\-:=,019";
  // A fixed seed gives the same 20000 patterns in each run, so a failure can be repeated.
  unsigned seed = 12345;
  // Unsigned overflow wraps as intended. The shift drops the low bits, which repeat after short
  // periods in such a generator.
  auto next = [&seed] { return (seed = seed * 1103515245 + 12345) >> 16; };
  char const text[] = "ab(a]{1}|b*.c:0";
  for (unsigned round = 0; round < 20000; ++round)
    {
      char pattern[20];
      // At most 19, which leaves room in the array for the terminating zero; 0 gives the empty
      // pattern.
      unsigned const len = next() % 20;
      for (unsigned i = 0; i < len; ++i)
        pattern[i] = alphabet[next() % (sizeof(alphabet) - 1)];
      pattern[len] = 0;
      Kregex re;
      if (re.compile(pattern) != Kregex::Ok)
        {
          EXPECT_FALSE(re.compiled()) << pattern;
          continue;
        }
      Kregex::Match m{ 0, 0 };
      Kregex::Err const e = re.exec(text, &m);
      // Once a pattern has compiled, a match or no match are the only results allowed; exec() may
      // not fail for lack of room.
      ASSERT_TRUE(e == Kregex::Ok || e == Kregex::No_match) << pattern;
      if (e == Kregex::Ok)
        {
          EXPECT_LE(m.start, m.end) << pattern;
          // The end may equal the text's length but not go past it; sizeof also counts the
          // terminating zero.
          EXPECT_LE(m.end, sizeof(text) - 1) << pattern;
        }
    }
  // Each re went out of scope in its round, so its destructor must have freed the record, also on
  // the path that continues early.
  Kregex all[Kregex::Records];
  for (Kregex &r : all)
    EXPECT_EQ(Kregex::Ok, r.compile("a"));
}

TEST(Kmon_regex, CompileAndFind)
{
  Kmon_regex r;
  // Nothing held: an empty pattern compiles, but finds nothing.
  EXPECT_TRUE(r.compile(""));
  EXPECT_TRUE(r.compile(nullptr));
  // With no expression held, find() fails instead of matching everywhere.
  EXPECT_FALSE(r.find("abc", nullptr, nullptr));

  char const text[] = "xx Task yy";
  // Set to pointers into text itself, not to offsets: "Task" spans text + 3 to text + 7.
  char const *s = nullptr, *e = nullptr;
  ASSERT_TRUE(r.compile("Ta.k"));
  EXPECT_TRUE(r.find(text, &s, &e));
  EXPECT_EQ(text + 3, s);
  EXPECT_EQ(text + 7, e);
  EXPECT_TRUE(r.find(text, nullptr, nullptr));
  // An empty pattern keeps the expression held.
  EXPECT_TRUE(r.compile(""));
  EXPECT_TRUE(r.find(text, nullptr, nullptr));

  // A failed compile after a good one leaves nothing held.
  EXPECT_FALSE(r.compile("Ta("));
  // The good expression from before is gone too, so a caller cannot go on searching with the old
  // pattern after an error.
  EXPECT_FALSE(r.valid());
  EXPECT_FALSE(r.find(text, nullptr, nullptr));
}

} // namespace
