/*
 * Checks the pure helpers behind hardware breakpoints and watchpoints: encoding a watched range,
 * matching a hit address against it, printing the byte mask and decoding the debug ID register.
 * None of them needs debug hardware, as they work on plain values.
 */
#include <gtest/gtest.h>

#include <string>

#include "kmon_bp.h"

namespace {

TEST(Kmon_bp, WatchEncodingSelectsTheBytesAskedFor)
{
  struct Case { Address addr; unsigned len; Mword value, bas; };
  Case const cases[] = {
    { 0x1000, 4, 0x1000, 0x0f },
    { 0x1004, 4, 0x1000, 0xf0 },   // upper word of the doubleword
    { 0x1002, 2, 0x1000, 0x0c },
    { 0x1007, 1, 0x1000, 0x80 },
    { 0x2000, 8, 0x2000, 0xff },
  };
  for (Case const &c : cases)
    {
      Kmon_bp::Watch w;
      ASSERT_TRUE(Kmon_bp::watch_encoding(c.addr, c.len, Kmon_bp::Access_store, &w)) << c.addr;
      EXPECT_EQ(c.value, w.value) << c.addr;
      // One mask bit per byte of the doubleword, from control bit 5 up: 0x1002 with length 2
      // selects bytes 2 and 3, so 0x0c.
      EXPECT_EQ(c.bas, (w.control >> 5) & 0xff) << c.addr;
      EXPECT_EQ(Mword(Kmon_bp::Enable | Kmon_bp::Watch_priv_user | (Kmon_bp::Access_store << 3)),
                w.control & 0x1f);
      // The hit on any watched byte finds the watchpoint; others do not.
      for (Address a = c.value - 1; a < c.value + 9; ++a)
        EXPECT_EQ(a >= c.addr && a < c.addr + c.len, Kmon_bp::watch_covers(w.value, w.control, a))
          << c.addr << " hit " << a;
      // A disabled watchpoint covers nothing, even at its own address.
      EXPECT_FALSE(Kmon_bp::watch_covers(w.value, w.control & ~Mword(Kmon_bp::Enable), c.addr));
    }
  Kmon_bp::Watch w;
  EXPECT_FALSE(Kmon_bp::watch_encoding(0x1006, 4, Kmon_bp::Access_any, &w));  // crosses
  EXPECT_FALSE(Kmon_bp::watch_encoding(0x1000, 0, Kmon_bp::Access_any, &w));
  EXPECT_FALSE(Kmon_bp::watch_encoding(0x1000, 9, Kmon_bp::Access_any, &w));
}

TEST(Kmon_bp, ListTextsAndDebugId)
{
  char buf[16];
  for (auto [bas, text] : { std::pair{ 0x0u, "len:0" }, { 0x3u, "len:2" }, { 0x7fu, "len:7" },
                            { 0xf0u, "11110000" }, { 0xffu, "11111111" } })
    {
      Kmon_bp::format_bas(buf, bas);
      EXPECT_STREQ(text, buf) << bas;
    }
  // The top nibbles 3, 5 and 1 each store a count minus one, giving 4, 6 and 2; the next nibble,
  // 5, is the version.
  Kmon_bp::Debug_id const id = Kmon_bp::debug_id(0x3515f005);
  EXPECT_EQ(4u, id.watchpoints);
  EXPECT_EQ(6u, id.breakpoints);
  EXPECT_EQ(2u, id.ctx_cmp);
  EXPECT_STREQ("v7.1", Kmon_bp::version_name(id.version));
  EXPECT_EQ(5u, id.revision);
  EXPECT_EQ(nullptr, Kmon_bp::version_name(0));
  EXPECT_EQ(nullptr, Kmon_bp::version_name(6));
}

} // namespace
