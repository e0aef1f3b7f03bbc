// The records shared across program boundaries: encodings that readers on
// both sides rely on.
#include <gtest/gtest.h>

#include "qk/kip.h"

TEST(Kip, VersionCheckAppliesTheMask)
{
  EXPECT_TRUE(Qk::Kip::is_tessel_version(Qk::Kip::Version_template));
  EXPECT_TRUE(Qk::Kip::is_tessel_version(0x87014444));
  EXPECT_FALSE(Qk::Kip::is_tessel_version(0x88004444));
}

TEST(Kip, MemDescEncodesTypeSubTypeAndVirtualBit)
{
  Qk::Kip::Mem_desc d(0x1000, 0xeefff, Qk::Kip::Mem_type::Reserved);
  EXPECT_EQ(d.l, 0x00001002u);
  EXPECT_EQ(d.h, 0x000eefffu);

  Qk::Kip::Mem_desc r(0x200000, 0x200fff, Qk::Kip::Mem_type::Bootloader, 7);
  EXPECT_EQ(r.l & 0xff, 0x7eu);
  EXPECT_EQ(r.sub_type(), 7u);

  Qk::Kip::Mem_desc u(0, 0xbfffffff, Qk::Kip::Mem_type::Conventional, 0, true);
  EXPECT_EQ(u.l, 0x201u);
  EXPECT_TRUE(u.is_virtual());
  EXPECT_EQ(u.end(), 0xbfffffffu);
}
