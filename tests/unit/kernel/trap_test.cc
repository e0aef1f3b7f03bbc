/*
 * Checks how ARM fault status words become the error code and fault address of a Trap_state, and
 * how such a state is printed. The abort tests set the saved psr first, because the conversion
 * reads the processor mode from it, and then compare error and pfa. The dump tests print into a
 * string through a callback and read memory through a second callback that serves a small made-up
 * kernel image, so the exact text and the addresses touched can both be checked.
 */
#include <gtest/gtest.h>

#include <string>

#include "arm/trap_dump.h"
#include "arm/trap_error.h"

namespace {

struct Abort_case
{
  char const *what;
  Mword fsr;
  Mword psr;
  Mword error;
  // All ones when bit 16 of the status word says that there is no valid fault address.
  Address pfa;
};

constexpr Address Far = 0x12345678;
constexpr Mword Usr = 0x10, Svc = 0x13;

TEST(TrapError, DataAbort)
{
  // The error is the class in the top six bits plus the status bits. A user data abort starts from
  // 0x90000000, and any other mode adds 0x04000000. The write flag moves from bit 11 to bit 6, so
  // 0x807 gives 0x47; an incoming bit 6 is cleared first, so 0x049 gives 0x09.
  Abort_case const cases[] = {
    {"user read translation fault", 0x007, Usr, 0x90000007, Far},
    {"write bit moves to bit 6", 0x807, Usr, 0x90000047, Far},
    {"kernel write", 0x805, Svc, 0x94000045, Far},
    {"kernel from irq mode", 0x001, 0x92, 0x94000001, Far},
    {"status class bits dropped", 0xfc000401, Usr, 0x90000401, Far},
    {"domain bit 6 is not a write", 0x049, Usr, 0x90000009, Far},
    {"no fault address", 0x10006, Usr, 0x90010006, ~Address(0)},
  };
  for (auto const &c : cases)
    {
      Trap_state ts{};
      ts.psr = c.psr;
      trap_set_data_abort(&ts, c.fsr, Far);
      EXPECT_EQ(ts.error, c.error) << c.what;
      EXPECT_EQ(ts.pfa, c.pfa) << c.what;
    }
}

TEST(TrapError, PrefetchAbort)
{
  // Prefetch aborts start from 0x80000000 and gain the same 0x04000000 outside user mode. The top
  // six status bits must be dropped, or they would overwrite the class.
  Abort_case const cases[] = {
    {"translation fault", 0x005, Usr, 0x80000005, Far},
    {"class bits dropped", 0xfc00000d, Usr, 0x8000000d, Far},
    {"no fault address", 0x10002, Usr, 0x80010002, ~Address(0)},
    {"kernel translation fault", 0x005, Svc, 0x84000005, Far},
  };
  for (auto const &c : cases)
    {
      Trap_state ts{};
      ts.psr = c.psr;
      trap_set_prefetch_abort(&ts, c.fsr, Far);
      EXPECT_EQ(ts.error, c.error) << c.what;
      EXPECT_EQ(ts.pfa, c.pfa) << c.what;
    }
}

TEST(TrapError, ClassesOfTheFixedWords)
{
  auto cls = [](Mword e) { return e >> 26; };
  EXPECT_EQ(cls(Trap_error::Svc_foreign), 0x11u);
  EXPECT_EQ(cls(Trap_error::Alien_before), 0x3du);
  EXPECT_EQ(cls(Trap_error::Alien_after), 0x3du);
  EXPECT_EQ(cls(Trap_error::Exc_trigger), 0x3eu);
  EXPECT_EQ(cls(Trap_error::Kmon_sequence), 0x33u);
}

// A kernel image of 64 bytes at 0xf0000000 whose words hold their address.
class TrapDump : public ::testing::Test
{
protected:
  static constexpr Address Start = 0xf0000000;
  // Exclusive: the last readable word is at End - 4.
  static constexpr Address End = Start + 64;

  static Mword read(Address a)
  {
    // The whole word must lie inside the image, so a dump that reads too far fails here even if
    // its text looks right.
    EXPECT_TRUE(a >= Start && a + 4 <= End) << std::hex << a;
    // Flipping four address bits makes a value differ from its address, 0xf0000008 reading as
    // 0xff000008, so printing one for the other is noticed.
    return a ^ 0x0f000000;
  }

  static void put(void *ctx, char const *text)
  { *static_cast<std::string *>(ctx) += text; }

  std::string dump(Trap_state const &ts)
  {
    std::string out;
    Trap_dump(Start, End, read).print(ts, put, &out);
    return out;
  }

  // The registers get distinct values so that a swapped pair shows in the text. Of the two link
  // registers only ulr is printed; klr has its own value to expose a mix-up.
  Trap_state sample(Mword error, Address pc)
  {
    Trap_state ts{};
    ts.pfa = 0xdeadbeef;
    ts.error = error;
    for (unsigned i = 0; i < 13; ++i)
      ts.r[i] = 0x100 + i;
    ts.usp = 0xbfff0000;
    ts.ulr = 0x1234;
    ts.klr = 0x5555;
    ts.pc = pc;
    ts.psr = 0x60000010;
    return ts;
  }
};

TEST_F(TrapDump, OutsideTheImageNoData)
{
  // The class is 0x94000807 >> 26 = 0x25. The word "kernel" comes from that class and not from
  // psr, which holds user mode here.
  EXPECT_EQ(dump(sample(0x90000807 | 0x04000000, 0x00010000)),
            "EXCEPTION: (25) data abt (kernel) pfa=deadbeef, error=94000807 psr=60000010\n"
            "R[0]: 00000100 00000101 00000102 00000103  00000104 00000105 00000106 00000107\n"
            "R[8]: 00000108 00000109 0000010a 0000010b  0000010c bfff0000 00001234 00010000\n");
}

TEST_F(TrapDump, DataAroundPc)
{
  std::string out = dump(sample(0, Start + 32));
  EXPECT_EQ(out.substr(0, out.find('\n') + 1),
            "EXCEPTION: (00) undef insn pfa=deadbeef, error=00000000 psr=60000010\n");
  // The window runs from 24 bytes below the pc to 24 above in steps of 8, so only every second
  // word is shown.
  EXPECT_EQ(out.substr(out.find("Data")),
            "Data around PC at 0xf0000020:\n"
            "  0xf0000008: ff000008\n"
            "  0xf0000010: ff000010\n"
            "  0xf0000018: ff000018\n"
            "->0xf0000020: ff000020\n"
            "  0xf0000028: ff000028\n"
            "  0xf0000030: ff000030\n"
            "  0xf0000038: ff000038\n");
}

TEST_F(TrapDump, OnlyWordsInsideTheImage)
{
  // Lines outside the image are left out and the window is not moved: from offset 8 it would begin
  // at -16, so the first line is offset 0.
  std::string near_start = dump(sample(0, Start + 8));
  EXPECT_EQ(near_start.substr(near_start.find("Data")),
            "Data around PC at 0xf0000008:\n"
            "  0xf0000000: ff000000\n"
            "->0xf0000008: ff000008\n"
            "  0xf0000010: ff000010\n"
            "  0xf0000018: ff000018\n"
            "  0xf0000020: ff000020\n");

  std::string last_word = dump(sample(0, End - 4));
  EXPECT_EQ(last_word.substr(last_word.find("Data")),
            "Data around PC at 0xf000003c:\n"
            "  0xf0000024: ff000024\n"
            "  0xf000002c: ff00002c\n"
            "  0xf0000034: ff000034\n"
            "->0xf000003c: ff00003c\n");

  // A pc equal to End is already outside, so the whole block is missing.
  EXPECT_EQ(dump(sample(0, End)).find("Data"), std::string::npos);
}

TEST(TrapDumpNames, NamedAndUnnamedClasses)
{
  EXPECT_STREQ(Trap_dump::class_name(0x11), "SVC");
  EXPECT_STREQ(Trap_dump::class_name(0x20), "prefetch abt (usr)");
  EXPECT_STREQ(Trap_dump::class_name(0x24), "data abt (user)");
  EXPECT_STREQ(Trap_dump::class_name(0x3e), "<TrExc>");
  // A class without a name gives an empty string, not a null pointer.
  EXPECT_STREQ(Trap_dump::class_name(0x3d), "");
  EXPECT_STREQ(Trap_dump::class_name(0x33), "");
}

}
