// The Raspberry Pi boards: SoC by MIDR, board by revision word, RAM map.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "boot_lists.h"
#include "bootstrap_stubs.h"
#include "platform/rpi_board.h"

using namespace Qk_kernel_options;

namespace {

// One table row: the MIDR to look up and the values that the Rpi_soc found for it must carry. The
// rows below fill the members by position, so their order matters.
struct Soc_case
{
  uint32_t midr;
  char const *name;
  unsigned long base;
  Rpi_soc::Uart_kind uart;
  unsigned long uart_base;
  uint16_t irq;
  uint32_t clock;
  uint8_t shift;
};

TEST(Rpi_soc, ChosenByMidr)
{
  using K = Rpi_soc::Uart_kind;
  // The first two rows expect the mini UART at base + 0x215040 (0x3f000000 gives 0x3f215040), the
  // last two the PL011 at base + 0x201000, with clock and shift 0.
  Soc_case const cases[] = {
    { 0x410fd034, "BCM2837", 0x3f000000, K::Mini_16550, 0x3f215040, 29, 31250000, 2 },
    { 0x410fd083, "BCM2711", 0xfe000000, K::Mini_16550, 0xfe215040, 125, 62500000, 2 },
    { 0x410fc075, "BCM2836", 0x3f000000, K::Pl011, 0x3f201000, 57, 0, 0 },
    { 0x410fb767, "BCM2835", 0x20000000, K::Pl011, 0x20201000, 57, 0, 0 },
  };
  for (Soc_case const &c : cases)
    {
      Rpi_soc const &s = rpi_soc(c.midr);
      EXPECT_STREQ(s.name, c.name) << std::hex << c.midr;
      EXPECT_EQ(s.base, c.base) << c.name;
      EXPECT_EQ(s.uart, c.uart) << c.name;
      EXPECT_EQ(s.uart_base, c.uart_base) << c.name;
      EXPECT_EQ(s.irq, c.irq) << c.name;
      EXPECT_EQ(s.base_clock, c.clock) << c.name;
      EXPECT_EQ(s.reg_shift, c.shift) << c.name;
    }
}

// A 16550 takes its base_baud from the SoC's clock, while for the PL011 it stays 0. Both run at
// 115200 baud.
TEST(Rpi_soc, KernelUartMatchesTheConsoleDriver)
{
  Uart const mini = rpi_kernel_uart(rpi_soc(0x410fd034));
  EXPECT_EQ(mini.variant, Uart_variant_16550);
  EXPECT_EQ(mini.base_baud, 31250000u);
  EXPECT_EQ(mini.baud, 115200u);
  EXPECT_EQ(mini.irqno, 29u);
  EXPECT_EQ(mini.reg_shift, 2u);
  EXPECT_EQ(mini.access_type, Uart_type_mmio);
  EXPECT_EQ(mini.base_address, 0x3f215040u);

  Uart const pl011 = rpi_kernel_uart(rpi_soc(0x410fc075));
  EXPECT_EQ(pl011.variant, Uart_variant_pl011);
  EXPECT_EQ(pl011.base_baud, 0u);
  EXPECT_EQ(pl011.baud, 115200u);
  EXPECT_EQ(pl011.irqno, 57u);
  EXPECT_EQ(pl011.reg_shift, 0u);
  EXPECT_EQ(pl011.base_address, 0x3f201000u);

  EXPECT_EQ(Rpi_kernel_uart_flags, 0x700000u);
}

std::string printed(Mbox_boardrev const &r)
{
  // GoogleTest allows one stdout capture at a time, so this must not run inside another.
  testing::internal::CaptureStdout();
  r.print();
  return testing::internal::GetCapturedStdout();
}

struct Rev_case
{
  uint32_t rev;
  char const *type;
  unsigned mb;
  char const *line;
};

TEST(Mbox_boardrev, DecodesNewAndOldRevisions)
{
  // Bit 23 marks the new format. In 0xa02082 the lowest nibble gives Rev 1.2, the next eight bits
  // (0x08) the type, the next nibble (2) the SoC, and memory code 2 in bits 20 to 22 means 256 <<
  // 2 = 1024 MB. Without bit 23 the word is a plain number that selects a Model 1 entry; 22 lies
  // past the known ones.
  Rev_case const cases[] = {
    { 0xa02082, "3B", 1024,
      "  Raspberry Pi Model 3B, Rev 1.2, 1024MB, SoC BCM2837 [a02082]\n"
      "  Warranty intact, OTP reading allowed, OTP programming allowed, Overvoltage allowed\n" },
    { 0xa020d3 | (1u << 25) | (1u << 29) | (1u << 30) | (1u << 31), "3B+", 1024,
      "  Raspberry Pi Model 3B+, Rev 1.3, 1024MB, SoC BCM2837 [e2a020d3]\n"
      "  Warranty voided, OTP reading disallowed, OTP programming disallowed, "
      "Overvoltage disallowed\n" },
    { 0xd03114, "4B", 8192,
      "  Raspberry Pi Model 4B, Rev 1.4, 8192MB, SoC BCM2711 [d03114]\n"
      "  Warranty intact, OTP reading allowed, OTP programming allowed, Overvoltage allowed\n" },
    // Type beyond the list, memory code beyond 5, processor beyond the list.
    { 0xe0c150, "Unknown", 256,
      "  Raspberry Pi Model Unknown, Rev 1.0, 256MB, SoC Unknown [e0c150]\n"
      "  Warranty intact, OTP reading allowed, OTP programming allowed, Overvoltage allowed\n" },
    { 0xe, "B", 512, "  Raspberry Model 1 B, Rev 2.0, 512MB\n" },
    { 0x2, "B", 256, "  Raspberry Model 1 B, Rev 1.0, 256MB\n" },
    { 0x10, "B+", 512, "  Raspberry Model 1 B+, Rev 1.2, 512MB\n" },
    { 0x15, "A+", 256, "  Raspberry Model 1 A+, Rev 1.1, 256MB\n" },
    { 0x0, "N/A", 256, "  Raspberry Model 1 N/A, Rev 0.0, 256MB\n" },
    { 22, "Unknown", 256, "  Raspberry Model 1 Unknown, Rev 0.0, 256MB\n" },
  };
  for (Rev_case const &c : cases)
    {
      Mbox_boardrev const r(c.rev);
      EXPECT_STREQ(r.type_str(), c.type) << std::hex << c.rev;
      EXPECT_EQ(r.memory_size_mb(), c.mb) << std::hex << c.rev;
      EXPECT_EQ(printed(r), c.line) << std::hex << c.rev;
    }
}

// An inclusive range: `end` is the last byte, not one past it.
struct Span
{
  uint64_t begin, end;
  bool operator==(Span const &) const = default;
};

// Keeps the list's order, so a comparison also checks the order and number of regions.
std::vector<Span> spans(Region_list const &l)
{
  std::vector<Span> v;
  for (Region const *r = l.begin(); r < l.end(); ++r)
    v.push_back({r->begin(), r->end()});
  return v;
}

// GoogleTest builds a new fixture for each test, so each one starts with empty lists installed as
// the global `ram` and `regions`.
class Rpi_memory_test : public testing::Test
{
protected:
  // Leaves only this call's output in `out`. It does not suit calls that throw, as the capture
  // would stay open.
  void add(uint32_t size, uint32_t rev)
  {
    testing::internal::CaptureStdout();
    rpi_add_memory(0, size, Mbox_boardrev(rev));
    out = testing::internal::GetCapturedStdout();
  }

  Boot_lists lists;
  std::string out;
};

TEST_F(Rpi_memory_test, FirmwareRamAndParkingPage)
{
  add(0x3b400000, 0xa02082);
  // 0x3b400000 bytes from 0 end at 0x3b3fffff. This 1 GB board gets no second range.
  EXPECT_EQ(spans(*ram), (std::vector<Span>{{0, 0x3b3fffff}}));
  ASSERT_EQ(regions->count(), 1u);
  Region const &spin = *regions->begin();
  EXPECT_EQ(Span({spin.begin(), spin.end()}), (Span{0, 0xfff}));
  EXPECT_STREQ(spin.name(), ".mpspin");
  EXPECT_EQ(spin.type(), Region::Arch);
  EXPECT_STREQ(ram->begin()->name(), ".ram");
  EXPECT_EQ(ram->begin()->type(), Region::Ram);
  EXPECT_THAT(out, testing::HasSubstr("Raspberry Pi Model 3B, Rev 1.2"));
}

TEST_F(Rpi_memory_test, LargerBoardsGetTheirRamAboveOneGiB)
{
  // 4 GB, revision nibble 4: from 0x4c000000, cut at the address limit.
  add(0x3c000000, 0xc03114);
  // 0xbcffffff is the last byte below Ram_address_limit, 0xbd000000.
  EXPECT_EQ(spans(*ram), (std::vector<Span>{{0, 0x3bffffff}, {0x4c000000, 0xbcffffff}}));

  // Takes over the global lists, so the next call starts from empty ones. The destructors run in
  // reverse order, which puts the fixture's lists back at the end.
  Boot_lists two;
  add(0x3c000000, 0xb03111);
  // 2 GB, revision nibble 1: the second range starts at 0x40200000 and ends at 2 GiB, below the
  // limit.
  EXPECT_EQ(spans(*ram), (std::vector<Span>{{0, 0x3bffffff}, {0x40200000, 0x7fffffff}}));

  // 8 GB: the range above 4 GiB lies beyond the limit and is dropped.
  Boot_lists eight;
  add(0x3c000000, 0xd03115);
  EXPECT_EQ(spans(*ram), (std::vector<Span>{{0, 0x3bffffff}, {0x40200000, 0xbcffffff}}));
  EXPECT_THAT(out, testing::HasSubstr("Dropping 'RAM' region"));
}

TEST_F(Rpi_memory_test, NoRamFromTheFirmwareStops)
{
  // Captured here and not through add(), because the exception would skip the call that ends the
  // capture. panic prints its message before it throws.
  testing::internal::CaptureStdout();
  EXPECT_THROW(rpi_add_memory(0, 0, Mbox_boardrev(0xa02082)), Boot_panic);
  EXPECT_THAT(testing::internal::GetCapturedStdout(),
              testing::HasSubstr("Firmware reported no RAM"));
  EXPECT_EQ(ram->count(), 0u);
}

}
