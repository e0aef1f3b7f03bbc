// The typed arguments of the root task's factory requests.
#include <gtest/gtest.h>

#include "exceptions.h"
#include "factory_args.h"

namespace {

struct Message
{
  Qk::Utcb u{};
  Kado::Request r;

  // MR0 the kind, then the argument words.
  explicit Message(std::initializer_list<uint32_t> words)
  : r(qk_msgtag_t(-15, unsigned(words.size()), 0, 0), 0x1003, &u)
  {
    unsigned n = 0;
    for (uint32_t w : words)
      u.mr[n++] = w;
    (void)r.word();
  }
};

long thrown(auto f)
{
  try
    {
      f();
    }
  catch (Qk::Runtime_error const &e)
    {
      return e.err_no();
    }
  return 0;
}

}

TEST(Factory_args, IntegersAndTheirDefaults)
{
  Message m({ 0x4000, 0x40001, uint32_t(-5), 0x80001, 0x1, 0x2, 0x40001, 7 });
  Kado::Factory_args a(m.r);
  EXPECT_EQ(a.required_integer(), -5);
  EXPECT_EQ(a.integer(9), 0x200000001ll);
  EXPECT_EQ(a.integer(9), 7);
  EXPECT_EQ(a.integer(9), 9);

  // A type word of 0 or 0x8000 ends the list, whatever follows.
  for (uint32_t end : { 0u, 0x8000u })
    {
      Message e({ 0x4000, end, 0x40001, 3 });
      Kado::Factory_args b(e.r);
      EXPECT_EQ(b.integer(4), 4) << end;
      EXPECT_EQ(b.integer(5), 5) << end;
    }
}

TEST(Factory_args, BadArguments)
{
  struct Case { std::initializer_list<uint32_t> words; long error; };
  Case const cases[] = {
    { { 0x4000 }, -22 },                      // required, missing
    { { 0x4000, 0x40002, 0x41 }, -22 },       // a string
    { { 0x4000, 0x20001, 0x41 }, -22 },       // an integer of 2 bytes
    { { 0x4000, 0x80001, 1 }, -1001 },        // longer than the message
    { { 0x4000, 0xffff0001 }, -1001 },
  };
  for (Case const &c : cases)
    {
      Message m(c.words);
      Kado::Factory_args a(m.r);
      EXPECT_EQ(thrown([&] { (void)a.required_integer(); }), c.error) << c.words.size();
    }
  Message m({ 0x4000, 0x40003, 0x1234 });
  Kado::Factory_args a(m.r);
  EXPECT_EQ(thrown([&] { (void)a.integer(0); }), -22);
}
