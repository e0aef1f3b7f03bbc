// The Raspberry Pi boards: console UART, firmware mailbox, memory map and
// reset.

#include <new>
#include <stdio.h>

#include "boot_modules_image_mode.h"
#include "console_io.h"
#include "cpu.h"
#include "io_register_block.h"
#include "platform.h"
#include "rpi_board.h"
#include "support.h"
#include "uart_16550.h"
#include "uart_pl011.h"

namespace {

// The VideoCore firmware's mailbox, polled.
class Vc_mailbox final
{
public:
  explicit Vc_mailbox(unsigned long periph_base) : _regs(periph_base + Offset) {}

  // Hands the firmware the message at `msg` and waits for its answer.
  void exchange(uint32_t msg) const
  {
    uint32_t const word = msg | Property_channel;
    _regs.write32(reg(Reg::Write1), word);
    for (;;)
      {
        while (_regs.read32(reg(Reg::Status0)) & Status_empty)
          ;
        if (_regs.read32(reg(Reg::Read0)) == word)
          return;
      }
  }

private:
  static constexpr unsigned long Offset = 0xb880;

  enum class Reg : unsigned long
  {
    Read0 = 0x00,    // mailbox 0: answers from the firmware
    Status0 = 0x18,  // mailbox 0 status
    Write1 = 0x20,   // mailbox 1: requests to the firmware
  };

  static constexpr uint32_t Status_empty = 1u << 30;
  static constexpr uint32_t Property_channel = 8;

  static constexpr unsigned long reg(Reg r) { return static_cast<unsigned long>(r); }

  Qk::Io_register_block_mmio _regs;
};

// One property request with a single tag of two value words.
class Mbox_gen final
{
public:
  explicit Mbox_gen(uint32_t tag)
  : _msg{sizeof(_msg), Request, tag, Value_size, 0, 0, 0, End_tag}
  {}

  [[nodiscard]] bool call(Vc_mailbox const &mbox)
  {
    uintptr_t const a = reinterpret_cast<uintptr_t>(_msg);
    Cpu::dsb();
    Cpu::clean_dcache_line(a);
    Cpu::dsb();
    mbox.exchange(static_cast<uint32_t>(a));
    Cpu::inv_dcache_line(a);
    return _msg[1] == Response_ok;
  }

  [[nodiscard]] uint32_t value(unsigned i) const { return _msg[5 + i]; }

private:
  static constexpr uint32_t Request = 0;
  static constexpr uint32_t Response_ok = 0x80000000;
  static constexpr uint32_t Value_size = 8;
  static constexpr uint32_t End_tag = 0;

  // One cache line, 16-byte aligned as the mailbox requires.
  alignas(64) volatile uint32_t _msg[8];
};

// The power-management block's watchdog.
class Pm_watchdog final
{
public:
  explicit Pm_watchdog(unsigned long periph_base) : _regs(periph_base + Offset) {}

  // A full reset after 8 watchdog ticks.
  void reset() const
  {
    _regs.write32(reg(Reg::Wdog), Password | 8);
    uint32_t const rstc = _regs.read32(reg(Reg::Rstc));
    _regs.write32(reg(Reg::Rstc), (rstc & Rstc_keep) | Password | Rstc_full_reset);
  }

private:
  static constexpr unsigned long Offset = 0x100000;

  enum class Reg : unsigned long
  {
    Rstc = 0x1c,  // reset control
    Wdog = 0x24,  // watchdog ticks
  };

  // The block takes a write only with this top byte.
  static constexpr uint32_t Password = 0x5a000000;
  static constexpr uint32_t Rstc_keep = 0xa5ffffcf;
  static constexpr uint32_t Rstc_full_reset = 0x20;

  static constexpr unsigned long reg(Reg r) { return static_cast<unsigned long>(r); }

  Qk::Io_register_block_mmio _regs;
};

// The console UART lives as long as the boot loader; it is built once the
// SoC is known.
alignas(Qk::Io_register_block_mmio) char uart_regs_store[sizeof(Qk::Io_register_block_mmio)];
alignas(Qk::Uart_pl011) char uart_pl011_store[sizeof(Qk::Uart_pl011)];
alignas(Qk::Uart_16550) char uart_16550_store[sizeof(Qk::Uart_16550)];

class Platform_arm_rpi final : public Platform_arm, public Boot_modules_image_mode
{
public:
  void init() override
  {
    Rpi_soc const &soc = rpi_soc(Cpu::midr());
    _base = soc.base;
    kuart = rpi_kernel_uart(soc);
    kuart_flags |= Rpi_kernel_uart_flags;

    auto *regs = new (uart_regs_store) Qk::Io_register_block_mmio(soc.uart_base, soc.reg_shift);
    if (soc.uart == Rpi_soc::Uart_kind::Pl011)
      {
        // Clock unknown: the firmware's baud rate stays.
        auto *uart = new (uart_pl011_store) Qk::Uart_pl011(0);
        uart->startup(regs);
        set_stdio_uart(uart);
      }
    else
      {
        auto *uart = new (uart_16550_store) Qk::Uart_16550(soc.base_clock);
        uart->startup(regs);
        (void)uart->change_mode(Mode_8n1, 115200);
        set_stdio_uart(uart);
      }
  }

  void setup_memory_map() override
  {
    Vc_mailbox const mbox(_base);

    Mbox_gen mem(Mbox_armmem::Tag);
    if (!mem.call(mbox))
      panic("Failed to query VC for RAM info");

    Mbox_gen rev(Mbox_boardrev::Tag);
    if (!rev.call(mbox))
      puts("Failed to query VC for board info");

    rpi_add_memory(mem.value(0), mem.value(1), Mbox_boardrev(rev.value(0)));
  }

  Boot_modules *modules() override { return this; }
  bool probe() override { return true; }

  [[noreturn]] void reboot() override
  {
    Pm_watchdog(_base).reset();
    for (;;)
      ;
  }

private:
  static constexpr unsigned Mode_8n1 = 3;

  unsigned long _base = 0;
};

Platform_arm_rpi rpi_platform;
REGISTER_PLATFORM(rpi_platform);

}
