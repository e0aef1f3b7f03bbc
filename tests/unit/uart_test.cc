/*
 * Runs the PL011 and 16550 drivers against a scripted register block and checks the register
 * traffic they cause, then checks the register blocks themselves. A test sets or queues what
 * status reads return, clears the log, makes one driver call and compares the log. Queued values
 * are used up one per read before the last value set or written applies, so the number of polls a
 * driver makes is part of what is tested. Most tests call startup first, as it hands the driver
 * its registers.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_register_block.h"
#include "uart_16550.h"
#include "uart_pl011.h"

namespace {

using Access = Fake_register_block::Access;
using Values = std::vector<uint32_t>;

// Expected log entries, with the width in bits. For a read, the value is what the fake returned.
Access w(unsigned width, unsigned long reg, uint32_t v) { return {true, width, reg, v}; }
Access r(unsigned width, unsigned long reg, uint32_t v) { return {false, width, reg, v}; }

// PL011 byte offsets and flag bits.
enum : unsigned long { DR = 0x00, ECR = 0x04, FR = 0x18, IBRD = 0x24, FBRD = 0x28,
                       LCRH = 0x2c, CR = 0x30, IMSC = 0x38, ICR = 0x44 };
constexpr uint32_t Fr_busy = 0x08, Fr_rx_empty = 0x10, Fr_tx_full = 0x20;

// 16550 register indices and LSR bits.
enum : unsigned long { TRB = 0, IER = 1, FCR = 2, IIR = 2, LCR = 3, MCR = 4, LSR = 5, MSR = 6 };
constexpr uint32_t Lsr_dr = 0x01, Lsr_thre = 0x20, Lsr_temt = 0x40;

// Turns the values written to a data register back into text, one character per write.
std::string bytes(Values const &v) { return std::string(v.begin(), v.end()); }

TEST(UartPl011, StartupWithoutClockKeepsTheBaudRate)
{
  Fake_register_block regs;
  Qk::Uart_pl011 uart(0);
  // Without this flag FR would read 0, which means that received data is waiting, and startup
  // would read DR.
  regs.set(FR, Fr_rx_empty);
  EXPECT_TRUE(uart.startup(&regs));
  // 0x301 enables the UART, its transmitter and its receiver. LCRH 0x60 selects 8 data bits with
  // the FIFOs off, and IMSC 0 masks the interrupts.
  EXPECT_EQ(regs.log(), (std::vector<Access>{
    w(32, CR, 0x301), r(32, FR, Fr_rx_empty), w(32, LCRH, 0x60), w(32, IMSC, 0),
    r(32, FR, Fr_rx_empty)}));

  regs.set(CR, 0x301);
  regs.clear_log();
  EXPECT_TRUE(uart.change_mode(3, 115200));
  // LCRH changes only while CR is 0, and CR then gets its old value back. 0x70 is 8 data bits plus
  // the FIFO enable bit. With no clock given, no divisor is written and the rate stays Unknown.
  EXPECT_EQ(regs.log(), (std::vector<Access>{
    r(32, CR, 0x301), w(32, CR, 0), r(32, FR, Fr_rx_empty), w(32, LCRH, 0x70),
    w(32, CR, 0x301)}));
  EXPECT_EQ(uart.rate(), Qk::Uart::Unknown);
}

TEST(UartPl011, DivisorsFromTheReferenceClock)
{
  // The divisor is freq / (16 * baud), its fraction counted in 64ths and cut off: 48000000 / (16 *
  // 115200) = 26.04, so 26 and 0.0417 * 64 = 2. For 9600 it is 312.5, so 312 and 32.
  struct Case { unsigned freq, baud; uint32_t ibrd, fbrd; };
  for (auto c : {Case{48000000, 115200, 26, 2}, Case{48000000, 9600, 312, 32},
                 Case{3000000, 115200, 1, 40}})
    {
      SCOPED_TRACE(std::to_string(c.freq) + " Hz at " + std::to_string(c.baud));
      Fake_register_block regs;
      Qk::Uart_pl011 uart(c.freq);
      EXPECT_TRUE(uart.startup(&regs));
      regs.clear_log();
      EXPECT_TRUE(uart.change_mode(3, c.baud));
      EXPECT_EQ(regs.writes(IBRD), Values{c.ibrd});
      EXPECT_EQ(regs.writes(FBRD), Values{c.fbrd});
      EXPECT_EQ(uart.rate(), c.baud);
    }

  // With a clock, startup itself programs the divisors for 115200.
  Fake_register_block regs;
  Qk::Uart_pl011 uart(48000000);
  EXPECT_TRUE(uart.startup(&regs));
  EXPECT_EQ(regs.writes(IBRD), Values{26});
  EXPECT_EQ(regs.writes(FBRD), Values{2});
}

TEST(UartPl011, ChangeModeKeepsOrRejectsTheRate)
{
  Fake_register_block regs;
  Qk::Uart_pl011 uart(48000000);
  EXPECT_TRUE(uart.startup(&regs));
  regs.clear_log();
  EXPECT_TRUE(uart.change_mode(3, Qk::Uart::Unchanged));
  EXPECT_TRUE(regs.writes(IBRD).empty());
  EXPECT_TRUE(regs.writes(FBRD).empty());

  // Baud 0 would divide by zero: nothing changes.
  regs.clear_log();
  EXPECT_FALSE(uart.change_mode(3, 0));
  // The rate is rejected before the first register access, so even CR is left alone.
  EXPECT_TRUE(regs.log().empty());
}

TEST(UartPl011, GetChar)
{
  Fake_register_block regs;
  Qk::Uart_pl011 uart(0);
  regs.set(FR, Fr_rx_empty);
  EXPECT_TRUE(uart.startup(&regs));

  regs.clear_log();
  EXPECT_FALSE(uart.char_avail());
  EXPECT_EQ(uart.get_char(false), -1);
  // DR is not read while FR reports an empty receiver.
  EXPECT_EQ(regs.reads(DR), 0u);

  // A character with a framing error bit: the error is cleared.
  regs.queue(FR, {Fr_rx_empty, Fr_rx_empty, 0});
  regs.set(DR, 0x1c1);
  regs.clear_log();
  // Bit 8 of 0x1c1 is the framing error. Only the low byte is returned, and as a positive number,
  // so it cannot be mistaken for -1.
  EXPECT_EQ(uart.get_char(true), 0xc1);
  EXPECT_EQ(regs.reads(FR), 3u);
  EXPECT_EQ(regs.writes(ECR), Values{0xff});
}

// Switching the FIFOs flushes them: what was received before is read first.
TEST(UartPl011, ReprogrammingKeepsReceivedBytes)
{
  Fake_register_block regs;
  Qk::Uart_pl011 uart(0);
  regs.set(FR, Fr_rx_empty);
  // Two characters, then empty. Later FR reads fall back to the empty flag set above.
  regs.queue(FR, {0, 0, Fr_rx_empty});
  regs.queue(DR, {'a', 'b'});
  EXPECT_TRUE(uart.startup(&regs));
  regs.queue(FR, {0, Fr_rx_empty});
  regs.queue(DR, {'c'});
  EXPECT_TRUE(uart.change_mode(3, Qk::Uart::Unchanged));

  regs.clear_log();
  // FR says empty here, so the answer has to come from the bytes the driver holds.
  EXPECT_TRUE(uart.char_avail());
  std::string got;
  for (int c; (c = uart.get_char(false)) != -1;)
    got += char(c);
  EXPECT_EQ(got, "abc");
  EXPECT_EQ(regs.reads(DR), 0u) << "the held bytes come first";
  EXPECT_FALSE(uart.char_avail());

  // No more than the FIFO holds is kept.
  Qk::Uart_pl011 full(0);
  Fake_register_block busy;
  // FR is never set and reads 0, so the receiver never looks empty. Only the driver's limit of 16
  // bytes ends the reading.
  busy.set(DR, 'x');
  EXPECT_TRUE(full.startup(&busy));
  EXPECT_EQ(busy.reads(DR), 16u);
}

TEST(UartPl011, Write)
{
  Fake_register_block regs;
  Qk::Uart_pl011 uart(0);
  EXPECT_TRUE(uart.startup(&regs));

  regs.set(FR, Fr_tx_full);
  regs.clear_log();
  EXPECT_EQ(uart.write(std::string(100, 'x').c_str(), 100, false), 0);
  EXPECT_TRUE(regs.writes(DR).empty());

  // Room for two characters, then full.
  regs.queue(FR, {0, 0, 0, 0});
  regs.clear_log();
  // The four clear FR reads are enough for two characters. After them FR falls back to the full
  // flag, and the call returns the count so far.
  EXPECT_EQ(uart.write("abcd", 4, false), 2);
  EXPECT_EQ(bytes(regs.writes(DR)), "ab");

  // Blocking: waits for room, and for the transmitter to go idle at the end.
  regs.set(FR, 0);
  regs.queue(FR, {Fr_tx_full, 0, 0, Fr_busy, Fr_busy, 0});
  regs.clear_log();
  EXPECT_EQ(uart.write("ab", 2), 2);
  EXPECT_EQ(bytes(regs.writes(DR)), "ab");
  // One read finds the transmitter full, two find room for 'a' and 'b', two find it busy and the
  // last finds it idle.
  EXPECT_EQ(regs.reads(FR), 6u);
}

TEST(UartPl011, BlockingWriteToAStuckTransmitterEnds)
{
  Fake_register_block regs;
  Qk::Uart_pl011 uart(0);
  EXPECT_TRUE(uart.startup(&regs));
  regs.set(FR, Fr_tx_full | Fr_busy);
  // Keeps millions of polls out of the log; they are only counted.
  regs.quiet(FR);
  EXPECT_EQ(uart.write("x", 1), 1);
  EXPECT_EQ(bytes(regs.writes(DR)), "x");
  // One wait for room and one for idle, each giving up after 3000001 reads. The character is
  // written all the same and counted as sent.
  EXPECT_EQ(regs.quiet_reads(FR), 2 * 3000001u);
}

TEST(UartPl011, ShutdownAndReceiveInterrupt)
{
  Fake_register_block regs;
  Qk::Uart_pl011 uart(0);
  EXPECT_TRUE(uart.startup(&regs));

  // An interrupt bit unrelated to reception, which must survive both switches.
  regs.set(IMSC, 0x2);
  regs.clear_log();
  EXPECT_FALSE(uart.enable_rx_irq(true));
  // All interrupts are cleared except the two receive ones, 0x50, so one already pending is not
  // lost. The return value is the previous state: false here, true on the next call.
  EXPECT_EQ(regs.writes(ICR), Values{0xffaf});
  EXPECT_EQ(regs.writes(ECR), Values{0xff});
  EXPECT_EQ(regs.writes(IMSC), Values{0x52});
  EXPECT_TRUE(uart.enable_rx_irq(false));
  EXPECT_EQ(regs.writes(IMSC), (Values{0x52, 0x02}));

  regs.clear_log();
  uart.irq_ack();
  EXPECT_EQ(regs.log(), (std::vector<Access>{w(32, ICR, 0x50)}));

  regs.clear_log();
  uart.shutdown();
  // Interrupts are masked and cleared before the UART is switched off.
  EXPECT_EQ(regs.log(), (std::vector<Access>{
    w(32, IMSC, 0), w(32, ICR, 0xffff), w(32, CR, 0)}));
}

TEST(Uart16550, Startup)
{
  Fake_register_block regs;
  // The last three arguments show up in the log: 0x04 as IER, 0x08 within MCR 0x0b and 0x06 within
  // FCR 0x07.
  Qk::Uart_16550 uart(31250000, 0, 0x04, 0x08, 0x06);
  // Two characters wait in the receiver.
  regs.queue(LSR, {Lsr_dr | Lsr_thre, Lsr_dr, Lsr_dr, 0});
  regs.queue(TRB, {0x55, 'a', 'b'});
  EXPECT_TRUE(uart.startup(&regs));
  // FCR and IIR share index 2 and the fake keeps one value per index, so the IIR read returns the
  // 0x07 just written. The reads of IIR, TRB, LSR and MSR come before the loop that empties the
  // receiver.
  EXPECT_EQ(regs.log(), (std::vector<Access>{
    w(8, IER, 0x04), w(8, MCR, 0x0b), w(8, FCR, 0x07), w(8, LCR, 3),
    r(8, MSR, 0), r(8, IIR, 0x07), r(8, TRB, 0x55), r(8, LSR, Lsr_dr | Lsr_thre),
    r(8, LSR, Lsr_dr), r(8, TRB, 'a'), r(8, LSR, Lsr_dr), r(8, TRB, 'b'),
    r(8, LSR, 0)}));
}

TEST(Uart16550, ChangeMode)
{
  Fake_register_block regs;
  Qk::Uart_16550 uart(31250000);
  EXPECT_TRUE(uart.startup(&regs));

  regs.set(LCR, 0x1b);
  regs.clear_log();
  EXPECT_TRUE(uart.change_mode(3, 115200));
  // Bit 7 of LCR (0x1b becomes 0x9b) turns TRB and IER into the low and high divisor bytes.
  // 31250000 / 115200 = 271 = 0x10f, hence 0x0f and 0x01. LCR is restored before the new mode is
  // written.
  EXPECT_EQ(regs.log(), (std::vector<Access>{
    r(8, LCR, 0x1b), w(8, LCR, 0x9b), w(8, TRB, 0x0f), w(8, IER, 0x01),
    w(8, LCR, 0x1b), w(8, LCR, 3)}));
  EXPECT_EQ(uart.mode(), 3u);
  EXPECT_EQ(uart.rate(), 115200u);

  // The mode alone: the divisor latch is not touched.
  regs.clear_log();
  EXPECT_TRUE(uart.change_mode(0x83, Qk::Uart::Unchanged));
  // Bit 7 of the requested mode is dropped, so a caller cannot leave the divisor latch open: 0x83
  // becomes 3.
  EXPECT_EQ(regs.log(), (std::vector<Access>{r(8, LCR, 3), w(8, LCR, 3)}));

  // The rate alone: LCR ends as it was.
  regs.clear_log();
  EXPECT_TRUE(uart.change_mode(Qk::Uart::Unchanged, 9600));
  EXPECT_EQ(regs.writes(LCR), (Values{0x83, 3}));
  EXPECT_EQ(regs.writes(TRB), Values{3255 & 0xff});
  EXPECT_EQ(regs.writes(IER), Values{3255 >> 8});

  regs.clear_log();
  EXPECT_FALSE(uart.change_mode(3, 0));
  EXPECT_TRUE(regs.log().empty());
}

TEST(Uart16550, WithoutBaseRateOnlyTheModeChanges)
{
  Fake_register_block regs;
  Qk::Uart_16550 uart(0);
  EXPECT_TRUE(uart.startup(&regs));
  regs.clear_log();
  EXPECT_TRUE(uart.change_mode(3, 115200));
  EXPECT_EQ(regs.log(), (std::vector<Access>{r(8, LCR, 3), w(8, LCR, 3)}));
  EXPECT_EQ(uart.rate(), Qk::Uart::Unknown);
}

TEST(Uart16550, GetCharMasksInterruptsWhileWaiting)
{
  Fake_register_block regs;
  Qk::Uart_16550 uart(31250000);
  EXPECT_TRUE(uart.startup(&regs));

  regs.set(IER, 0x3f);
  regs.set(LSR, Lsr_thre);
  regs.clear_log();
  EXPECT_EQ(uart.get_char(false), -1);
  // A call that does not wait leaves the interrupt enables alone.
  EXPECT_TRUE(regs.writes(IER).empty());
  EXPECT_EQ(regs.reads(TRB), 0u);

  regs.queue(LSR, {0, 0, Lsr_dr});
  regs.queue(TRB, {0xfe});
  regs.clear_log();
  EXPECT_EQ(uart.get_char(true), 0xfe);
  // The low four enable bits are off during the wait, then the old value returns.
  EXPECT_EQ(regs.writes(IER), (Values{0x30, 0x3f}));
}

TEST(Uart16550, Write)
{
  Fake_register_block regs;
  Qk::Uart_16550 uart(31250000);
  EXPECT_TRUE(uart.startup(&regs));
  regs.set(IER, 0x11);

  regs.set(LSR, 0);
  regs.clear_log();
  EXPECT_EQ(uart.write(std::string(100, 'x').c_str(), 100, false), 0);
  EXPECT_TRUE(regs.writes(TRB).empty());
  // Interrupts are masked and restored even when nothing could be sent.
  EXPECT_EQ(regs.writes(IER), (Values{0x10, 0x11}));

  // Partial non-blocking write: no wait for the transmitter to drain.
  regs.queue(LSR, {Lsr_thre, Lsr_thre});
  regs.clear_log();
  EXPECT_EQ(uart.write("abc", 3, false), 1);
  EXPECT_EQ(bytes(regs.writes(TRB)), "a");
  // Two reads for 'a'; the third finds no room for 'b' and ends the call.
  EXPECT_EQ(regs.reads(LSR), 3u);

  // Blocking: waits for the holding register, then for the transmitter.
  regs.queue(LSR, {0, Lsr_thre, Lsr_thre, Lsr_thre, 0, Lsr_temt});
  regs.clear_log();
  EXPECT_EQ(uart.write("ab", 2), 2);
  EXPECT_EQ(bytes(regs.writes(TRB)), "ab");
  EXPECT_EQ(regs.reads(LSR), 6u);
  EXPECT_EQ(regs.writes(IER), (Values{0x10, 0x11}));
}

TEST(Uart16550, BlockingWriteToAStuckTransmitterEnds)
{
  Fake_register_block regs;
  Qk::Uart_16550 uart(31250000);
  EXPECT_TRUE(uart.startup(&regs));
  regs.set(LSR, 0);
  regs.quiet(LSR);
  EXPECT_EQ(uart.write("x", 1), 1);
  EXPECT_EQ(bytes(regs.writes(TRB)), "x");
  // Up to 3000001 reads for the holding register and 5000001 for the transmitter to drain.
  EXPECT_EQ(regs.quiet_reads(LSR), 3000001u + 5000001u);
}

TEST(Uart16550, ShutdownAndReceiveInterrupt)
{
  Fake_register_block regs;
  Qk::Uart_16550 uart(31250000);
  EXPECT_TRUE(uart.startup(&regs));
  regs.set(IER, 0x02);
  regs.clear_log();
  EXPECT_FALSE(uart.enable_rx_irq(true));
  EXPECT_TRUE(uart.enable_rx_irq(false));
  // Only bit 0 changes; the 0x02 set beforehand stays.
  EXPECT_EQ(regs.writes(IER), (Values{0x03, 0x02}));

  regs.clear_log();
  uart.shutdown();
  EXPECT_EQ(regs.log(), (std::vector<Access>{
    w(8, MCR, 6), w(8, FCR, 0), w(8, LCR, 0), w(8, IER, 0)}));
}

TEST(IoRegisterBlockMmio, SpacingAndWidths)
{
  // Aligned for the 32-bit accesses below.
  alignas(4) uint8_t mem[32] = {};
  auto const base = reinterpret_cast<unsigned long>(mem);
  // Shift 2 places registers 4 bytes apart, so register 3 is at 3 << 2 = 12.
  Qk::Io_register_block_mmio regs(base, 2);
  EXPECT_EQ(regs.addr(3), base + 12);

  regs.write<uint8_t>(1, 0xab);
  regs.write<uint16_t>(2, 0x1234);
  regs.write<uint32_t>(3, 0xdeadbeef);
  EXPECT_EQ(mem[4], 0xab);
  // The neighbouring byte stays 0, which shows that the write was no wider than its type.
  EXPECT_EQ(mem[5], 0);
  EXPECT_EQ(mem[8] | mem[9] << 8, 0x1234);
  EXPECT_EQ(mem[10], 0);
  EXPECT_EQ(regs.read<uint32_t>(3), 0xdeadbeefu);
  // Narrow reads return the low end of 0xdeadbeef, as on a little-endian host.
  EXPECT_EQ(regs.read<uint8_t>(3), 0xef);
  EXPECT_EQ(regs.read<uint16_t>(3), 0xbeef);

  // Without a shift the index is the byte offset, so index 4 finds the byte written above as
  // register 1.
  Qk::Io_register_block_mmio flat(base);
  EXPECT_EQ(flat.read<uint8_t>(4), 0xab);
}

TEST(IoRegisterBlock, AccessWidthFollowsTheValueType)
{
  Fake_register_block regs;
  // Goes through the base class, whose templates must pick the 8, 16 or 32-bit virtual function
  // from the type.
  Qk::Io_register_block const &block = regs;
  block.write<uint8_t>(1, 0x11);
  block.write<uint16_t>(2, 0x2222);
  block.write<uint32_t>(3, 0x33333333);
  (void)block.read<uint8_t>(1);
  (void)block.read<uint16_t>(2);
  (void)block.read<uint32_t>(3);
  EXPECT_EQ(regs.log(), (std::vector<Access>{
    w(8, 1, 0x11), w(16, 2, 0x2222), w(32, 3, 0x33333333),
    r(8, 1, 0x11), r(16, 2, 0x2222), r(32, 3, 0x33333333)}));
}

}
