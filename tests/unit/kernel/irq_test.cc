/*
 * Runs two interrupt controller drivers against register blocks simulated in memory: Irq_chip_rpi
 * with its 96 pins, and Local_intc with per-core mailboxes and timer lines. The fakes work out
 * what is pending from what the test raised and the driver enabled, so a dispatch loop ends once
 * the sources it serves are gone. Pin tests attach Test_irq objects, raise pins and compare the
 * order of hits. Per-core tests send messages or set the timer's compare value and count the work
 * done.
 */
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <vector>

#include "arm/bsp/rpi/irq_chip_rpi.h"
#include "arm/bsp/rpi/local_intc.h"
#include "boot_alloc.h"
#include "cpu_sim.h"
#include "dispatch_hooks_fake.h"
#include "generic_timer.h"
#include "irq_chip_soft.h"
#include "kernel_stubs.h"
#include "kip.h"
#include "kmem_pool.h"
#include "proc.h"
#include "timer.h"

namespace {

using Reg = Irq_chip_rpi::Reg;

// The ARM interrupt controller: a pin is pending while its source is
// active and it is enabled. With `raw`, the three pending registers read
// as the test stored them.
class Fake_intc final : public Qk::Io_register_block
{
public:
  // One word for 32 pins: 0 to 31, then 32 to 63, then the basic pins from 64.
  Mword active[3] = {};
  Mword enabled[3] = {};
  bool raw = false;
  Mword raw_pending[3] = {};   // basic, pending 1, pending 2
  std::vector<std::pair<unsigned, Mword>> writes;
  mutable unsigned reads = 0;

  void set(unsigned pin, bool on)
  {
    Mword &w = active[bank(pin)];
    w = on ? (w | bit(pin)) : (w & ~bit(pin));
  }
  [[nodiscard]] bool is_enabled(unsigned pin) const { return enabled[bank(pin)] & bit(pin); }

  uint32_t read32(unsigned long reg) const override
  {
    // A dispatch that never ends would hang the test instead.
    if (++reads > 10000)
      throw std::runtime_error("the dispatch does not end");
    // Raw mode can present combinations, such as the shortcut bits, that the model below does not
    // produce.
    if (raw)
      return reg <= 8 ? raw_pending[reg / 4] : 0;
    Mword const p[3] = { active[0] & enabled[0], active[1] & enabled[1], active[2] & enabled[2] };
    switch (Reg(reg))
      {
      case Reg::Basic_pending:
        // The basic register carries its own eight pins and a flag for each of the other two
        // banks: pin 40 pending makes p[1] 0x100 and this read 0x200.
        return (p[2] & 0xff) | (p[0] ? 1u << 8 : 0) | (p[1] ? 1u << 9 : 0);
      case Reg::Pending_1: return p[0];
      case Reg::Pending_2: return p[1];
      default: return 0;
      }
  }

  void write32(unsigned long reg, uint32_t v) const override
  {
    // The interface declares writes const, so the cast is needed to keep state. A written 1
    // enables or disables its pin and a 0 leaves it alone.
    auto *self = const_cast<Fake_intc *>(this);
    self->writes.emplace_back(reg, v);
    if (reg >= 0x10 && reg < 0x1c)
      self->enabled[(reg - 0x10) / 4] |= v;
    else if (reg >= 0x1c && reg < 0x28)
      self->enabled[(reg - 0x1c) / 4] &= ~v;
  }

  uint8_t read8(unsigned long) const override { return 0; }
  uint16_t read16(unsigned long) const override { return 0; }
  void write8(unsigned long, uint8_t) const override {}
  void write16(unsigned long, uint16_t) const override {}
  unsigned long addr(unsigned long) const override { return 0; }

private:
  static unsigned bank(unsigned pin) { return pin / 32; }
  static Mword bit(unsigned pin) { return 1u << (pin % 32); }
};

// Records its hits and drops its source, as a driver would.
class Test_irq final : public Irq_base
{
public:
  // The mask state is set before attach, which enables or masks the pin by it.
  Test_irq(Fake_intc &dev, std::vector<unsigned> &log, bool unmask = true)
  : Irq_base(&Test_irq::on_hit), _dev(dev), _log(log)
  { set_unmasked(unmask); }

  void switch_mode(bool is_edge) override { mode = is_edge ? 1 : 0; }

  int mode = -1;

private:
  static void on_hit(Irq_base *irq, void *arg)
  {
    auto *self = static_cast<Test_irq *>(irq);
    EXPECT_EQ(arg, nullptr);
    self->_log.push_back(self->pin());
    // Without this the pin would stay pending, and dispatch would take it again until the read
    // limit throws.
    self->_dev.set(self->pin(), false);
  }

  Fake_intc &_dev;
  std::vector<unsigned> &_log;
};

class Irq_chip_test : public ::testing::Test
{
protected:
  void SetUp() override
  {
    // The software chip is set up once per process, while the pool is rebuilt for each test.
    static bool soft_built;
    if (!soft_built)
      {
        Irq_chip_soft::init();
        soft_built = true;
      }
    Kmem_pool::setup_default();
    // Its blocks came from the pool just rebuilt.
    Boot_alloc::kernel = Boot_alloc();
    chip.emplace(dev);
    // The chip's mask and unmask panic while interrupts are enabled.
    Proc::cli();
  }
  void TearDown() override { Proc::sti(); }

  // Declared before chip, which works on it and so has to be destroyed first.
  Fake_intc dev;
  std::optional<Irq_chip_rpi> chip;
  std::vector<unsigned> hits;
};

struct Decode_case
{
  char const *what;
  Mword basic, p1, p2;
  int pin;
};

TEST_F(Irq_chip_test, PendingDecoding)
{
  // Banks come first, then the shortcut bits, then the basic pins, with the highest bit first
  // within each. For 0x301 with 0x108, flag bit 8 selects bank 0, whose top bit is 8. For 0x81 the
  // top basic bit is 7, hence 64 + 7 = 71. -1 means no pin.
  Decode_case const cases[] = {
    { "bank 0 before bank 1 and basic", 0x301, 0x108, 0x20, 8 },
    { "bank 1 before basic", 0x281, 0, 0x21, 37 },
    { "shortcut bit 10", 1u << 10, 0, 0, 7 },
    { "shortcut bit 20", 1u << 20, 0, 0, 62 },
    { "highest shortcut first", (1u << 10) | (1u << 12) | 0x1, 0, 0, 10 },
    { "basic pin", 0x81, 0, 0, 71 },
    { "nothing", 0, 0, 0, -1 },
    { "bank flag without pending bits", 0x100, 0, 0, -1 },
    { "only unused basic bits", 1u << 25, 0, 0, -1 },
  };
  dev.raw = true;
  for (auto const &c : cases)
    {
      dev.raw_pending[0] = c.basic;
      dev.raw_pending[1] = c.p1;
      dev.raw_pending[2] = c.p2;
      EXPECT_EQ(chip->pending_pin(), c.pin) << c.what;
    }
}

TEST_F(Irq_chip_test, DispatchServesHighestBankFirst)
{
  Test_irq a(dev, hits), b(dev, hits), c(dev, hits), d(dev, hits);
  ASSERT_TRUE(chip->attach(&a, 3));
  ASSERT_TRUE(chip->attach(&b, 8));
  ASSERT_TRUE(chip->attach(&c, 40));
  ASSERT_TRUE(chip->attach(&d, 70));
  for (unsigned pin : { 3, 8, 40, 70 })
    dev.set(pin, true);

  chip->dispatch_pending();
  // Bank 0 is served before bank 1 and the basic pins last; within a bank the higher pin goes
  // first, so 8 precedes 3.
  EXPECT_EQ(hits, (std::vector<unsigned>{ 8, 3, 40, 70 }));
}

TEST_F(Irq_chip_test, PinWithoutObjectIsMaskedAndSkipped)
{
  Test_irq a(dev, hits);
  ASSERT_TRUE(chip->attach(&a, 5));
  ASSERT_TRUE(chip->reserve(66));
  // Enabled behind the chip's back: pin 9 has no object, and pin 66, bank 2 bit 2, is just
  // reserved. Dispatch has to mask both, or they would stay pending.
  dev.enabled[0] |= 1u << 9;
  dev.enabled[2] |= 1u << 2;
  for (unsigned pin : { 5, 9, 66 })
    dev.set(pin, true);

  chip->dispatch_pending();
  EXPECT_EQ(hits, (std::vector<unsigned>{ 5 }));
  EXPECT_FALSE(dev.is_enabled(9));
  EXPECT_FALSE(dev.is_enabled(66));
  EXPECT_TRUE(dev.is_enabled(5));
}

TEST_F(Irq_chip_test, AttachReserveUnbind)
{
  Test_irq a(dev, hits), b(dev, hits, false);

  // 96 is the first number past the three banks of 32.
  EXPECT_FALSE(chip->attach(&a, 96));
  EXPECT_FALSE(chip->reserve(96));
  EXPECT_TRUE(chip->reserve(4));
  EXPECT_FALSE(chip->reserve(4));
  EXPECT_FALSE(chip->attach(&a, 4));
  EXPECT_EQ(chip->irq(4), nullptr);
  EXPECT_EQ(chip->irq(96), nullptr);

  ASSERT_TRUE(chip->attach(&a, 33));
  EXPECT_EQ(a.chip(), &*chip);
  EXPECT_EQ(a.pin(), 33u);
  EXPECT_EQ(a.mode, 0);   // level
  EXPECT_TRUE(dev.is_enabled(33));
  EXPECT_EQ(chip->irq(33), &a);
  EXPECT_FALSE(chip->attach(&b, 33));

  chip->unbind(&a);
  EXPECT_FALSE(dev.is_enabled(33));
  EXPECT_EQ(chip->irq(33), nullptr);
  EXPECT_EQ(a.chip(), Irq_chip_soft::sw_chip());
  EXPECT_EQ(a.pin(), 0u);

  // A masked object keeps its pin masked; attach without init touches nothing.
  dev.enabled[1] = ~0u;
  ASSERT_TRUE(chip->attach(&b, 33));
  EXPECT_FALSE(dev.is_enabled(33));
  dev.writes.clear();
  chip->unbind(&b);
  ASSERT_TRUE(chip->attach(&a, 34, false));
  EXPECT_EQ(dev.writes.size(), 1u);   // the unbind's mask only
}

TEST_F(Irq_chip_test, MaskWritesTheBankRegisters)
{
  chip->mask(0);
  chip->unmask(63);
  chip->mask(95);
  // Registers step by four per bank, from 0x10 for enabling and 0x1c for disabling. Pin 63 is bank
  // 1 bit 31, so 0x14; pin 95 is bank 2 bit 31, so 0x24.
  EXPECT_EQ(dev.writes, (std::vector<std::pair<unsigned, Mword>>{
                          { 0x1c, 1u }, { 0x14, 1u << 31 }, { 0x24, 1u << 31 } }));

  Proc::sti();
  EXPECT_THROW(chip->mask(1), Kernel_panic);
  EXPECT_THROW(chip->unmask(1), Kernel_panic);
}

// The per-core controller: mailbox 0 of each core, and the virtual-timer
// line, active while the compare value is not past `now`.
class Fake_local final : public Qk::Io_register_block
{
public:
  Mword mailbox0[4] = {};
  Mword timer_ctl[4] = {};
  // Source bits reported on top of the modelled ones, for a source that the driver does not serve.
  Mword extra_source = 0;
  Unsigned64 now = 0;

  // Core n has its timer control at 0x40 + 4n, its interrupt source at 0x60 + 4n and its mailbox
  // at 0xc0 + 16n: 0x44, 0x64 and 0xd0 for core 1.
  uint32_t read32(unsigned long reg) const override
  {
    if (reg >= 0x40 && reg < 0x50)
      return timer_ctl[(reg - 0x40) / 4];
    if (reg >= 0x60 && reg < 0x70)
      {
        unsigned const core = (reg - 0x60) / 4;
        Mword src = extra_source;
        if (mailbox0[core])
          src |= Local_intc::Src_mailbox0;
        // The line drops when the compare value moves past now, which is what ends the tick loop.
        if ((timer_ctl[core] & Local_intc::Src_virt_timer) && Generic_timer::cval <= now)
          src |= Local_intc::Src_virt_timer;
        return src;
      }
    if (reg >= 0xc0 && (reg - 0xc0) % 16 == 0)
      return mailbox0[(reg - 0xc0) / 16];
    return 0;
  }

  // Mailbox writes at 0x80 + 16n set the given bits and those at 0xc0 + 16n clear them, so one
  // message can come or go without disturbing the others.
  void write32(unsigned long reg, uint32_t v) const override
  {
    auto *self = const_cast<Fake_local *>(this);
    if (reg >= 0x40 && reg < 0x50)
      self->timer_ctl[(reg - 0x40) / 4] = v;
    else if (reg >= 0x80 && reg < 0xc0 && (reg - 0x80) % 16 == 0)
      self->mailbox0[(reg - 0x80) / 16] |= v;
    else if (reg >= 0xc0 && (reg - 0xc0) % 16 == 0)
      self->mailbox0[(reg - 0xc0) / 16] &= ~v;
  }

  uint8_t read8(unsigned long) const override { return 0; }
  uint16_t read16(unsigned long) const override { return 0; }
  void write8(unsigned long, uint8_t) const override {}
  void write16(unsigned long, uint16_t) const override {}
  unsigned long addr(unsigned long) const override { return 0; }
};

class Local_intc_test : public ::testing::Test
{
protected:
  void SetUp() override
  {
    Cpu_sim::boot({ 0, 1 });
    // The tick tests compare absolute clock values, so they need a fresh Kip whose clock starts at
    // 0.
    kip = Test_kip();
    Kip::init(kip.kip());
    Generic_timer::freq = 62500000;
    Timer::init(0);
    Dispatch_fake::reset();
  }

  Fake_local dev;
  Local_intc intc{ dev };
  Test_kip kip;
};

TEST_F(Local_intc_test, MailboxMessagesHighestFirst)
{
  intc.send_ipi(1, Local_intc::Ipi_cpu_call);
  intc.send_ipi(1, Local_intc::Ipi_request);
  intc.send_ipi(1, Local_intc::Ipi_debugger_stop);
  intc.send_ipi(1, Local_intc::Ipi_tick_work);
  EXPECT_EQ(dev.mailbox0[1], 0xfu);

  // Bit 3, the tick message, is the highest and is taken by hand here, so the loop below handles
  // the other three and tick_work stays 0.
  EXPECT_EQ(intc.take_ipi(1), 3);
  EXPECT_EQ(dev.mailbox0[1], 0x7u);

  while (intc.handle_irqs(1, 1))
    ;
  EXPECT_EQ(dev.mailbox0[1], 0u);
  EXPECT_EQ(Dispatch_fake::calls.cpu_call[1], 1u);
  EXPECT_EQ(Dispatch_fake::calls.request[1], 1u);
  EXPECT_EQ(Dispatch_fake::calls.debugger_stop[1], 1u);
  EXPECT_EQ(Dispatch_fake::calls.tick_work[1], 0u);
  EXPECT_EQ(intc.take_ipi(1), -1);
}

TEST_F(Local_intc_test, TickMessageDoesOnlyTheTickWork)
{
  Generic_timer::cval = 1000;
  intc.send_ipi(0, Local_intc::Ipi_tick_work);
  while (intc.handle_irqs(0, 0))
    ;
  EXPECT_EQ(Dispatch_fake::calls.tick_work[0], 1u);
  // Unlike the timer interrupt, the message neither advances the clock nor moves the compare
  // value.
  EXPECT_EQ(kip.kip()->_clock_val, 0u);
  EXPECT_EQ(Generic_timer::cval, 1000u);
}

TEST_F(Local_intc_test, TimerInterruptTicksUntilTheCompareValuePassesNow)
{
  intc.enable_timer_irq(0);
  EXPECT_EQ(dev.timer_ctl[0], Local_intc::Src_virt_timer);
  EXPECT_EQ(Generic_timer::ctl, 1u);

  Generic_timer::cval = 0;
  // At 62500000 Hz a millisecond is 62500 counts. Ticks fall due at 0, 62500 and 125000, which
  // equals now and still counts; the next, 187500, is past it. Three ticks add 3000 to the clock.
  dev.now = 2 * 62500;
  while (intc.handle_irqs(0, 0))
    ;
  EXPECT_EQ(kip.kip()->_clock_val, 3000u);
  EXPECT_EQ(Dispatch_fake::calls.tick_work[0], 3u);

  intc.disable_timer_irq(0);
  EXPECT_EQ(dev.timer_ctl[0], 0u);
}

TEST_F(Local_intc_test, UnservedSourceEndsTheLoop)
{
  dev.extra_source = 1u << 9;
  intc.send_ipi(0, Local_intc::Ipi_request);
  // Bit 9 stays raised, so the loop ends only because handle_irqs returns false once nothing it
  // serves is left.
  while (intc.handle_irqs(0, 0))
    ;
  EXPECT_EQ(Dispatch_fake::calls.request[0], 1u);
}

}
