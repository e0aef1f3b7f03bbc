/*
 * Checks how numbers, texts and base modifiers turn into characters, first on the output back end
 * alone and then through the stream placed on top of it. A recording back end stores the text of
 * each write call as its own string, so the tests can compare both the joined output and the
 * number of calls. The chosen base persists from one write to the next until another modifier
 * changes it.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "iostream.h"

namespace {

// The using declaration keeps the base class's number and modifier overloads visible, which the
// override below would otherwise hide.
class Recorder final : public Qk::IOBackend
{
public:
  using Qk::IOBackend::write;
  void write(char const *text, int length) override { calls.emplace_back(text, length); }

  std::string text() const
  {
    std::string s;
    for (auto const &c : calls)
      s += c;
    return s;
  }

  std::vector<std::string> calls;
};

// Negative hex numbers are a sign and a magnitude, so -42 gives "-2a". INT64_MIN is the edge case,
// as its magnitude does not fit the signed type.
TEST(IoBackend, SignedAndUnsignedNumbers)
{
  struct Signed { long long v; char const *dec, *hex; };
  for (auto c : {Signed{0, "0", "0"}, Signed{-42, "-42", "-2a"}, Signed{255, "255", "ff"},
                 Signed{INT64_MAX, "9223372036854775807", "7fffffffffffffff"},
                 Signed{INT64_MIN, "-9223372036854775808", "-8000000000000000"}})
    {
      SCOPED_TRACE(c.dec);
      Recorder b;
      b.write(c.v);
      b.write(Qk::hex);
      b.write(c.v);
      // One write call per number.
      EXPECT_EQ(b.calls, (std::vector<std::string>{c.dec, c.hex}));
    }

  struct Unsigned { unsigned long long v; char const *dec, *hex; };
  for (auto c : {Unsigned{0, "0", "0"}, Unsigned{10, "10", "a"},
                 Unsigned{UINT64_MAX, "18446744073709551615", "ffffffffffffffff"}})
    {
      SCOPED_TRACE(c.dec);
      Recorder b;
      b.write(c.v);
      b.write(Qk::hex);
      b.write(c.v);
      EXPECT_EQ(b.calls, (std::vector<std::string>{c.dec, c.hex}));
    }
}

TEST(IoBackend, Modifiers)
{
  Recorder b;
  EXPECT_EQ(b.mode(), Qk::dec);
  b.write(Qk::hex);
  EXPECT_EQ(b.mode(), Qk::hex);
  // Base 8 is not taken over: the mode stays as it was.
  b.write(Qk::IOModifier(8));
  EXPECT_EQ(b.mode(), Qk::hex);
  b.write(Qk::dec);
  b.write(100ULL);
  EXPECT_EQ(b.text(), "100");
}

TEST(IoBackend, PaddedWriter)
{
  struct Case { unsigned long long v; int base, width; char pad; std::string out; };
  // The width is a minimum, so 12345 is not cut to 3 characters, but padding stops at 30 in all:
  // width 40 gives 29 zeros and the 5.
  Case const cases[] = {
    {5, 10, 3, '0', "005"},
    {5, 10, 40, '0', std::string(29, '0') + "5"},
    {0, 16, 0, ' ', "0"},
    {0xabc, 16, 6, ' ', "   abc"},
    {12345, 10, 3, '0', "12345"},
    {5, 10, -3, '0', "5"},
    // Never more than 30 digits: the top ones are dropped.
    {UINT64_MAX, 2, 0, ' ', std::string(30, '1')},
    // A base the digits cannot express counts as decimal.
    {42, 0, 0, ' ', "42"},
    {42, 17, 0, ' ', "42"},
  };
  for (auto const &c : cases)
    {
      SCOPED_TRACE(c.out);
      Recorder b;
      b.write(c.v, c.base, c.width, c.pad);
      EXPECT_EQ(b.calls, std::vector<std::string>{c.out});
      // The stream's own base is left alone.
      EXPECT_EQ(b.mode(), Qk::dec);
    }
}

TEST(BasicOStream, TextsNumbersAndModifiers)
{
  Recorder b;
  Qk::BasicOStream s(&b);
  char const *null_text = nullptr;
  s << "a=" << -1 << " " << null_text << " " << 4294967295u << " "
    << static_cast<short>(-5) << " " << static_cast<unsigned char>(200) << " "
    << -9000000000LL << " " << 18000000000ULL << " " << 7L << " " << 8UL;
  EXPECT_EQ(b.text(), "a=-1 (NULL) 4294967295 -5 200 -9000000000 18000000000 7 8");

  // Drops the decimal output so that the next comparison sees the hex part alone.
  b.calls.clear();
  s << Qk::hex << 255 << " " << -42 << " " << 0xdeadbeefu;
  EXPECT_EQ(s.mode(), Qk::hex);
  s << Qk::dec << " " << 255;
  EXPECT_EQ(b.text(), "ff -2a deadbeef 255");
}

TEST(BasicOStream, NullBackEndWritesNothing)
{
  Qk::BasicOStream s;
  char const *null_text = nullptr;
  s << "text" << null_text << -1 << 1u << Qk::hex << 2ULL;
  EXPECT_EQ(s.mode(), Qk::dec);

  Recorder b;
  // Nothing written before this point was kept, so just the "x" arrives.
  s.set_backend(&b);
  s << "x";
  EXPECT_EQ(b.text(), "x");
}

TEST(BasicOStream, HexChars)
{
  EXPECT_STREQ(Qk::hex_chars, "0123456789abcdef");
}

}
