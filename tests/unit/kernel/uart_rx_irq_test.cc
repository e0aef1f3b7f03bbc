/*
 * Runs the UART's receive interrupt object against a fake interrupt chip, with a byte array in
 * place of the device registers. The fixture replaces the global interrupt manager, the debugger
 * entry and the poll function, and puts them back afterwards. Tests attach the object to its pin,
 * may then raise a hit, and look at the chip's call log, the number of polls and the recorded
 * debugger reasons.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "boot_alloc.h"
#include "irq_object_fakes.h"
#include "kernel_exit.h"
#include "kernel_uart.h"
#include "kmem_pool.h"
#include "uart_rx_irq.h"

using namespace Qk_kernel_options;

namespace {

using Calls = std::vector<std::string>;

constexpr unsigned Uart_irq = 57;
// Register n sits at device[n << Shift], so register 5 is byte 20.
constexpr unsigned Shift = 2;

// The UART's registers, idle: transmitter empty, no input.
alignas(8) unsigned char device[64];

// Whatever address is asked for, the array is returned, so the base address in the options is
// never touched.
Address map_device(Address, size_t) { return reinterpret_cast<Address>(device); }

Options const &options()
{
  // Static, because the reference handed out must stay valid for the UART object, which outlives a
  // single test.
  static Options o = [] {
    Options r{};
    r.magic = Magic;
    r.version = Version_current;
    r.flags = F_uart_base | F_uart_baud | F_uart_irq;
    r.uart.variant = Uart_variant_16550;
    r.uart.base_baud = 31250000;
    r.uart.baud = 115200;
    r.uart.irqno = Uart_irq;
    r.uart.reg_shift = Shift;
    r.uart.access_type = Uart_type_mmio;
    r.uart.base_address = 0x3f215040;
    return r;
  }();
  return o;
}

std::vector<std::string> entries;
void record_entry(char const *reason) { entries.push_back(reason); }

bool debugger_key;
unsigned polls;
bool fake_poll()
{
  ++polls;
  return debugger_key;
}

class Uart_rx_irq_test : public ::testing::Test
{
protected:
  void SetUp() override
  {
    Irq_object_fakes::ensure_sw_chip();
    Kmem_pool::setup_default();
    Boot_alloc::kernel = Boot_alloc();
    // The chip comes first, since the manager is given a pointer to it.
    chip.emplace(96);
    mgr.emplace(&*chip, 96);
    saved_mgr = Irq_mgr::irq_mgr;
    Irq_mgr::irq_mgr = &*mgr;
    saved_entry = kernel_debugger_entry;
    kernel_debugger_entry = record_entry;
    saved_poll = Uart_rx_irq::poll;
    Uart_rx_irq::poll = fake_poll;
    entries.clear();
    polls = 0;
    debugger_key = false;

    std::memset(device, 0, sizeof(device));
    device[5u << Shift] = 0x60;
    // Built once, like the kernel's own: the receive object keeps it.
    static Kernel_uart uart(options(), map_device);
    // Startup runs once for the process; later tests only check the stored result again.
    static bool started = uart.startup();
    ASSERT_TRUE(started);
    u = &uart;
  }

  void TearDown() override
  {
    // The receive object outlives the fixture, so it must leave the fake chip before that chip is
    // destroyed. It may be null if no attach has happened yet.
    if (Uart_rx_irq *i = Uart_rx_irq::rx_irq())
      i->chip()->unbind(i);
    Irq_mgr::irq_mgr = saved_mgr;
    kernel_debugger_entry = saved_entry;
    Uart_rx_irq::poll = saved_poll;
  }

  Kernel_uart *u = nullptr;
  std::optional<Fake_chip> chip;
  std::optional<Fake_irq_mgr> mgr;
  Irq_mgr *saved_mgr = nullptr;
  void (*saved_entry)(char const *) = nullptr;
  bool (*saved_poll)() = nullptr;
};

TEST_F(Uart_rx_irq_test, AttachTakesThePinRoutesItToCpuZeroAndEnablesReceive)
{
  EXPECT_TRUE(Kernel_uart::attach_rx_irq == Uart_rx_irq::attach);
  ASSERT_TRUE(Uart_rx_irq::attach(*u));
  Uart_rx_irq *const i = Uart_rx_irq::rx_irq();
  ASSERT_TRUE(i);
  EXPECT_EQ(chip->irq(Uart_irq), i);
  EXPECT_TRUE(i->unmasked());
  EXPECT_EQ(chip->take(), (Calls{ "set_cpu 57 0", "unmask 57" }));
  EXPECT_TRUE(device[1u << Shift] & 1);
}

// Keys that came before the receive interrupt was on raise none.
TEST_F(Uart_rx_irq_test, AttachTakesTheKeysThatCameBefore)
{
  device[5u << Shift] = 0x61;  // data ready
  ASSERT_TRUE(Uart_rx_irq::attach(*u));
  EXPECT_EQ(polls, 1u);
  // The pin has to be free again before the second attach, which then finds no data ready and must
  // not poll.
  Uart_rx_irq::rx_irq()->chip()->unbind(Uart_rx_irq::rx_irq());

  device[5u << Shift] = 0x60;
  polls = 0;
  ASSERT_TRUE(Uart_rx_irq::attach(*u));
  EXPECT_EQ(polls, 0u);
}

TEST_F(Uart_rx_irq_test, AttachFailsWithoutAChipOrAFreePin)
{
  // Another object holds the pin.
  struct Holder final : Irq_base
  {
    Holder() : Irq_base(nullptr) {}
    void switch_mode(bool) override {}
  } holder;
  ASSERT_TRUE(chip->attach(&holder, Uart_irq, false));
  EXPECT_FALSE(Uart_rx_irq::attach(*u));
  // Released so that the next failure can only come from the manager without a chip.
  chip->unbind(&holder);

  Fake_irq_mgr none(nullptr, 0);
  Irq_mgr::irq_mgr = &none;
  EXPECT_FALSE(Uart_rx_irq::attach(*u));
}

TEST_F(Uart_rx_irq_test, HitReArmsThePinAndEntersTheDebuggerOnItsKey)
{
  ASSERT_TRUE(Uart_rx_irq::attach(*u));
  (void)chip->take();
  Uart_rx_irq *const i = Uart_rx_irq::rx_irq();

  i->hit();
  // The pin is acknowledged before it is unmasked, and stays usable even when the poll finds no
  // debugger key.
  EXPECT_EQ(chip->take(), (Calls{ "mask_and_ack 57", "unmask 57" }));
  EXPECT_TRUE(i->unmasked());
  EXPECT_EQ(polls, 1u);
  EXPECT_TRUE(entries.empty());

  debugger_key = true;
  i->hit();
  EXPECT_EQ(entries, (std::vector<std::string>{ "IRQ ENTRY" }));
}

} // namespace
