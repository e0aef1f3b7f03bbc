/*
 * Drives the kernel's UART console against a byte array that stands in for the device registers.
 * uart_options builds an option block, map_device hands out the array, and the tests then look at
 * the bytes the driver left there or at the text it printed. Bad settings end in one of two ways:
 * a Kernel_panic exception, or startup returning false after a message. The last fixture test
 * works on static Kernel_uart state and the shared console, which stay changed after it, so it can
 * build its UART only once per process.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <typeinfo>

#include "console_fakes.h"
#include "kernel_console.h"
#include "kernel_stubs.h"
#include "kernel_uart.h"

using namespace Qk_kernel_options;

namespace {

// Stands in for the UART's registers: the mapper hands out its address.
alignas(8) unsigned char device[64];
// Overwritten by map_device on each call, so a check sees just the latest mapping.
Address mapped_phys;
size_t mapped_size;

// Returns the start of the array whatever phys is, so register offsets count from device[0] and
// not from the page offset of the physical address.
Address map_device(Address phys, size_t size)
{
  mapped_phys = phys;
  mapped_size = size;
  return reinterpret_cast<Address>(device);
}

// Yields a valid MMIO setup that tests then spoil one field at a time. The flags decide which
// fields count: irqno is filled in here, yet without F_uart_irq the UART reports no interrupt.
Options uart_options(uint8_t variant, uint8_t shift, uint32_t flags = F_uart_base | F_uart_baud)
{
  Options o{};
  o.magic = Magic;
  o.version = Version_current;
  o.flags = flags;
  o.uart.variant = variant;
  o.uart.base_baud = variant == Uart_variant_16550 ? 31250000 : 0;
  o.uart.baud = 115200;
  o.uart.irqno = 29;
  o.uart.reg_shift = shift;
  o.uart.access_type = Uart_type_mmio;
  o.uart.base_address = 0x3f215040;
  return o;
}

// 16550 line status as an idle UART shows it: transmitter empty, no input.
void idle_16550(unsigned shift)
{
  // Wipes what an earlier test wrote, since the array is shared by the whole process.
  memset(device, 0, sizeof(device));
  device[5u << shift] = 0x60;
}

class Kernel_uart_test : public ::testing::Test
{
protected:
  // Shift 2 puts line status, register 5, at byte 20; a test that uses another shift has to
  // prepare the array itself.
  void SetUp() override { idle_16550(2); }
};

TEST_F(Kernel_uart_test, RegisterBlockByShift)
{
  struct Case { uint8_t shift; unsigned width; };
  for (Case c : { Case{0, 1}, Case{1, 2}, Case{2, 4}, Case{3, 8} })
    {
      Options const o = uart_options(Uart_variant_16550, c.shift);
      Kernel_uart u(o, map_device);
      // The 0xee filler makes untouched bytes recognisable, so a write that is too wide or too
      // narrow shows up.
      memset(device, 0xee, sizeof(device));
      Qk::Io_register_block *regs = u.create_register_block(o.uart.base_address);
      ASSERT_NE(nullptr, regs);
      EXPECT_EQ(Address(0x3f215040), mapped_phys);
      // The base lies 0x40 into its page, and 0x1000 - 0x40 = 0xfc0.
      EXPECT_EQ(size_t(0xfc0), mapped_size); // to the end of the 4 KiB page

      // Register 2 lies at 2 << shift; a byte write fills the whole access
      // width with the zero-extended value and nothing beyond it.
      regs->write8(2, 0xab);
      // With shift 2 this is byte 8: bytes 8 to 11 become ab 00 00 00, while bytes 7 and 12 keep
      // 0xee.
      unsigned const at = 2u << c.shift;
      EXPECT_EQ(0xab, device[at]) << int(c.shift);
      for (unsigned i = 1; i < c.width; ++i)
        EXPECT_EQ(0, device[at + i]) << int(c.shift) << " byte " << i;
      EXPECT_EQ(0xee, device[at + c.width]) << int(c.shift);
      EXPECT_EQ(0xee, device[at - 1]) << int(c.shift);

      // Reads are truncated to the width asked for.
      if (c.width > 1)
        device[at + 1] = 0x12;
      // For widths above 1 the register now holds 0x12ab in its low half, and read8 must drop the
      // 0x12.
      EXPECT_EQ(0xab, regs->read8(2)) << int(c.shift);
    }
}

// These settings panic in startup for both variants, so the outcome does not depend on which
// driver would have been picked.
TEST_F(Kernel_uart_test, BadOptions)
{
  struct Case { char const *what; uint8_t shift; uint8_t access; uint32_t baud; char const *text; };
  Case const cases[] = {
    { "reg shift", 4, Uart_type_mmio, 115200, "UART: illegal reg shift value: 4" },
    { "reg shift", 255, Uart_type_mmio, 115200, "UART: illegal reg shift value: 255" },
    { "I/O port", 2, Uart_type_ioport, 115200, "cannot use IO-Port based uart\n" },
    { "baud 0", 2, Uart_type_mmio, 0, "Something is wrong with the baud rate (0)!\n" },
  };
  for (auto const &c : cases)
    for (uint8_t variant : { Uart_variant_16550, Uart_variant_pl011 })
      {
        Options o = uart_options(variant, c.shift);
        o.uart.access_type = c.access;
        o.uart.baud = c.baud;
        Kernel_uart u(o, map_device);
        try
          {
            (void)u.startup();
            // Non-fatal on purpose: FAIL would return from the test and skip the remaining
            // combinations.
            ADD_FAILURE() << c.what << ": no panic";
          }
        catch (Kernel_panic const &e)
          {
            EXPECT_STREQ(c.text, e.what()) << c.what;
          }
      }
}

TEST_F(Kernel_uart_test, UnusableUartIsReportedAndLeftOut)
{
  struct Case { char const *what; Options o; char const *text; };
  // base_address is still filled in, but without F_uart_base the message does not show it.
  Options no_base = uart_options(Uart_variant_16550, 2, F_uart_baud);
  Options invalid = uart_options(Uart_variant_16550, 2);
  invalid.uart.access_type = Uart_type_invalid;
  Options high = uart_options(Uart_variant_16550, 2);
  // One more than 0xffffffff, the highest 32-bit address.
  high.uart.base_address = 0x100000000ull;
  Options variant = uart_options(7, 2);
  Case const cases[] = {
    { "no base", no_base, "Comport/base 0x0003 is not accepted by the uart driver!\n" },
    { "access type", invalid, "Comport/base 0x3f215040 is not accepted by the uart driver!\n" },
    { "base above 4 GiB", high, "Comport/base 0x100000000 is not accepted by the uart driver!\n" },
    { "variant", variant, "Comport/base 0x3f215040 is not accepted by the uart driver!\n" },
  };
  for (auto const &c : cases)
    {
      Kernel_uart u(c.o, map_device);
      testing::internal::CaptureStdout();
      EXPECT_FALSE(u.startup()) << c.what;
      EXPECT_EQ(c.text, testing::internal::GetCapturedStdout()) << c.what;
      // A UART that failed to start must offer neither direction, otherwise the console layer
      // could use a port without a driver.
      EXPECT_FALSE(u.input_enabled() || u.output_enabled()) << c.what;
    }
}

TEST_F(Kernel_uart_test, StartsTheDriverOfTheVariant)
{
  // F_uart_baud is left out, so the rate is checked against Default_baud instead of the baud
  // field.
  Options const mini = uart_options(Uart_variant_16550, 2, F_uart_base | F_uart_irq);
  Kernel_uart u(mini, map_device);
  ASSERT_TRUE(u.startup());
  EXPECT_EQ(typeid(Qk::Uart_16550), typeid(*u.uart()));
  EXPECT_EQ(Mword(Console::Enabled), u.state());
  EXPECT_EQ(29, u.irq());
  EXPECT_EQ(Kernel_uart::Default_baud, u.uart()->rate());
  EXPECT_EQ(3, device[3 << 2]); // LCR: 8N1
  EXPECT_EQ(2, u.write("hi", 2));
  // The array is plain memory, so register 0 keeps just the last byte sent: 'i' has replaced 'h'.
  EXPECT_EQ('i', device[0]);

  // Removes the 16550 register values; in a PL011 flag register, zero means neither busy nor
  // transmit FIFO full.
  memset(device, 0, sizeof(device));
  Options const pl011 = uart_options(Uart_variant_pl011, 0);
  Kernel_uart p(pl011, map_device);
  ASSERT_TRUE(p.startup());
  EXPECT_EQ(typeid(Qk::Uart_pl011), typeid(*p.uart()));
  // irqno is 29 here too, but F_uart_irq is not set.
  EXPECT_EQ(-1, p.irq());
  EXPECT_EQ(Mword(Console::Out | Console::In | Console::Uart), p.get_attributes());
}

// An MMIO UART fits only after the MMU is on, an I/O port one only early, and F_noserial rules out
// both.
TEST(Kernel_uart_options, ModeThatFits)
{
  Options o = uart_options(Uart_variant_16550, 2);
  EXPECT_TRUE(Kernel_uart::fits(o, Kernel_uart::Init_mode::After_mmu));
  EXPECT_FALSE(Kernel_uart::fits(o, Kernel_uart::Init_mode::Early));
  o.uart.access_type = Uart_type_ioport;
  EXPECT_TRUE(Kernel_uart::fits(o, Kernel_uart::Init_mode::Early));
  EXPECT_FALSE(Kernel_uart::fits(o, Kernel_uart::Init_mode::After_mmu));
  o.flags |= F_noserial;
  EXPECT_FALSE(Kernel_uart::fits(o, Kernel_uart::Init_mode::Early));
  o.uart.access_type = Uart_type_mmio;
  EXPECT_FALSE(Kernel_uart::fits(o, Kernel_uart::Init_mode::After_mmu));
}

// F_serial_esc alone turns the escape on; F_nokmon or F_noserial cancels it. The mode is static,
// so the step from the second row to the third also shows that a new call replaces the old mode.
TEST(Kernel_uart_options, EscapeMode)
{
  struct Case { uint32_t flags; Mword mode; };
  Case const cases[] = {
    { 0, Kernel_uart::Esc_off },
    { F_serial_esc, Kernel_uart::Esc_irq },
    { F_serial_esc | F_nokmon, Kernel_uart::Esc_off },
    { F_serial_esc | F_noserial, Kernel_uart::Esc_off },
    { F_esc, Kernel_uart::Esc_off },
  };
  for (auto const &c : cases)
    {
      Options o{};
      o.flags = c.flags;
      Kernel_uart::init_escape_mode(o);
      EXPECT_EQ(c.mode, Kernel_uart::escape_mode()) << std::hex << c.flags;
    }
}

// The one console UART of the test process: built, registered, and its
// serial escape falls back to the tick poll without an IRQ.
TEST_F(Kernel_uart_test, ConsoleUartAndSerialEscape)
{
  Kconsole &kcons = test_kconsole();
  Options const o = uart_options(Uart_variant_16550, 2, F_uart_base | F_serial_esc);
  // Other tests in the process may have registered consoles already, so the count is compared
  // relative to this.
  int const before = kcons.num_consoles();

  // The options describe an MMIO UART, so the early call declines and must leave no UART behind
  // for the later one to trip over.
  EXPECT_FALSE(Kernel_uart::init(Kernel_uart::Init_mode::Early, o, map_device));
  EXPECT_EQ(nullptr, Kernel_uart::kernel_uart());
  ASSERT_TRUE(Kernel_uart::init(Kernel_uart::Init_mode::After_mmu, o, map_device));
  Kernel_uart *u = Kernel_uart::kernel_uart();
  ASSERT_NE(nullptr, u);
  EXPECT_EQ(before + 1, kcons.num_consoles());
  EXPECT_EQ(u->filter(), kcons.find_console(Console::Uart));
  EXPECT_EQ(Mword(Console::Enabled), u->filter()->state());
  EXPECT_THROW(Kernel_uart::init(Kernel_uart::Init_mode::After_mmu, o, map_device),
               Kernel_panic);

  kcons.write("k", 1);
  EXPECT_EQ('k', device[0]);

  // Has to precede setup_serial_esc: it selects Esc_irq, which the set-up then lowers to Esc_tick
  // because the options carry no IRQ.
  Kernel_uart::init_escape_mode(o);
  testing::internal::CaptureStdout();
  Kernel_uart::setup_serial_esc();
  EXPECT_EQ("SERIAL ESC: not supported\n"
            "SERIAL ESC: No IRQ for specified uart port.\n"
            "Using serial hack in slow timer handler.\n",
            testing::internal::GetCapturedStdout());
  EXPECT_EQ(Mword(Kernel_uart::Esc_tick), Kernel_uart::escape_mode());

  EXPECT_FALSE(Kernel_uart::serial_esc_pending());
  device[5 << 2] |= 1; // data ready
  EXPECT_TRUE(Kernel_uart::serial_esc_pending());
  // The data ready bit is still set, so the false below comes from the mode alone.
  Kernel_uart::init_escape_mode(Options{});
  EXPECT_FALSE(Kernel_uart::serial_esc_pending());
  // The UART stays registered with the shared console, so the registers are left idle for later
  // output.
  idle_16550(2);
}

}
