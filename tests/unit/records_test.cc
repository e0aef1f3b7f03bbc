// The records shared across program boundaries: encodings that readers on
// both sides rely on.
#include <gtest/gtest.h>

#include "qk/kip.h"

// Pins down the bit layout of shared records by building values and comparing raw words or decoded
// fields. The version check must accept a value that differs from the template outside the mask
// and refuse one that differs inside it.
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
  // Bits 4 to 7 hold the sub type and the low four the type, so 7 and Bootloader give 0x7e.
  EXPECT_EQ(r.l & 0xff, 0x7eu);
  EXPECT_EQ(r.sub_type(), 7u);

  Qk::Kip::Mem_desc u(0, 0xbfffffff, Qk::Kip::Mem_type::Conventional, 0, true);
  // Bit 9 marks a virtual range: 0x200 plus type 1 gives 0x201.
  EXPECT_EQ(u.l, 0x201u);
  EXPECT_TRUE(u.is_virtual());
  EXPECT_EQ(u.end(), 0xbfffffffu);
}

#include "qk/boot_image.h"
#include "qk/err.h"
#include "qk/fpage.h"
#include "qk/kernel_options.h"
#include "qk/mod_info.h"
#include "qk/msgtag.h"
#include "qk/utcb.h"

TEST(Records, MessageTagFieldsRoundTrip)
{
  qk_msgtag_t t(-6, 2, 1, qk_msgtag_t::QK_TAG_ERROR);
  EXPECT_EQ(t.label(), -6);
  EXPECT_EQ(t.words(), 2u);
  EXPECT_EQ(t.items(), 1u);
  EXPECT_TRUE(t.has_error());
}

TEST(Records, FlexpageFields)
{
  auto f = Qk_fpage::obj(5, 0, 0xe);
  // The first argument lands at bit 12, giving 0x5000, the rights 0xe fill the low four bits, and
  // 0x30 remains for the type.
  EXPECT_EQ(f.raw, 0x503eu);
  EXPECT_EQ(f.type(), Qk_fpage::Obj);
  EXPECT_EQ(Qk_fpage::mem(0x3f000000, 24, Qk_fpage::RW).mem_address(), 0x3f000000u);
}
