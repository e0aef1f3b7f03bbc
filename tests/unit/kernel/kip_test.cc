/*
 * Checks the kernel info page in two stages: the template built into the image, and a test page
 * after Kip::init has completed it. The fixture initialises a fresh page per test, and the
 * descriptor tests then fill its slots and see where add_mem_desc puts a new entry. Slot 0 already
 * belongs to init, so tests start at slot 1.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kernel_stubs.h"
#include "kip.h"
#include "kmem_pool.h"

namespace {

using Qk::Kip::Mem_desc;
using Qk::Kip::Mem_type;

// The list ends at an empty string: "a\0b\0\0" gives two entries.
std::vector<std::string> strings_of(char const *p)
{
  std::vector<std::string> v;
  for (; *p; p += std::strlen(p) + 1)
    v.emplace_back(p);
  return v;
}

TEST(Kip_template, HeaderAndStrings)
{
  qk_kernel_info_t const *t = Kip::image_kip();
  char const *page = reinterpret_cast<char const *>(t);

  EXPECT_EQ(reinterpret_cast<Address>(t) & 0xfff, 0u);
  EXPECT_EQ(t->magic, 0x4BE66B51u);
  // The magic number in little-endian byte order: 51 6b e6 4b.
  EXPECT_EQ(std::memcmp(page, "Qk\xe6K", 4), 0);
  EXPECT_EQ(t->version, 0x87034444u);
  EXPECT_EQ(t->offset_version_strings, 0x41);
  EXPECT_EQ(t->mem_info, 0x02100040u);
  EXPECT_EQ(t->_clock_val, 0u);

  // The offset field counts 16-byte units: 0x41 * 16 = 0x410.
  auto s = strings_of(page + 0x410);
  ASSERT_EQ(s.size(), 5u);
  std::string const &banner = s[0];
  EXPECT_EQ(banner.rfind("\e[1;32mWelcome to Qk/Tessel!\n\e[0;32mQk/Tessel microkernel on arm\n"
                         "Rev: unknown compiled with ", 0), 0u);
  EXPECT_NE(banner.find(" for RPi3 (Broadcom 2837)    []\nBuild: #1 "), std::string::npos);
  EXPECT_EQ(banner.substr(banner.size() - 5), "\n\e[0m");
  EXPECT_EQ(s[1], "abiver:3");
  EXPECT_EQ(s[2], "armv6plus");
  EXPECT_EQ(s[3], "kip_syscalls");
  EXPECT_EQ(s[4], "kmon");
}

class Kip_test : public ::testing::Test
{
protected:
  void SetUp() override
  {
    // Set before init, as version_string is later expected at the place this offset gives.
    k.kip()->offset_version_strings = 0x41;
    Kip::init(k.kip());
  }
  Test_kip k;
};

TEST_F(Kip_test, InitCompletesThePage)
{
  EXPECT_EQ(Kip::k(), k.kip());
  EXPECT_EQ(k.kip()->platform_info.is_mp, 1u);
  EXPECT_EQ(k.kip()->scheduler_granularity, 1000u);
  EXPECT_EQ(k.desc(0).l, 0x201u);
  EXPECT_EQ(k.desc(0).h, 0xbfffffffu);
  EXPECT_EQ(Kip::version_string(), reinterpret_cast<char *>(k.kip()) + 0x410);
}

TEST_F(Kip_test, AddTakesTheFirstSlotWithTypeUndefined)
{
  k.desc(1) = Mem_desc(0, 0xfffff, Mem_type::Conventional);
  // Address and sub-type bits without a type: still free.
  k.desc(2).l = 0x100000 | 0x30;
  k.desc(2).h = 0x1fffff;

  Mem_desc const d(0x200000, 0x2fffff, Mem_type::Reserved);
  Mem_desc *slot = Kip::add_mem_desc(d);
  // Slots 0 and 1 are taken, so slot 2 is the first free one, and its stale bits must be
  // overwritten completely.
  EXPECT_EQ(slot, &k.desc(2));
  EXPECT_EQ(k.desc(2).l, d.l);
  EXPECT_EQ(k.desc(2).h, d.h);
  EXPECT_EQ(k.desc(1).type(), Mem_type::Conventional);
}

TEST_F(Kip_test, FullTablePanics)
{
  // Slot i covers the megabyte at i << 20; slot 1, for example, spans 0x100000 to 0x1fffff.
  for (unsigned i = 1; i < Qk::Kip::Mem_desc_slots; ++i)
    k.desc(i) = Mem_desc(i << 20, (i << 20) | 0xfffff, Mem_type::Reserved);

  try
    {
      Kip::add_mem_desc(Mem_desc(0, 0xfffff, Mem_type::Arch));
      FAIL() << "no panic";
    }
  catch (Kernel_panic const &e)
    {
      EXPECT_STREQ(e.what(), "Too few memory descriptors in KIP");
    }
}

}
