#pragma once
// The power manager's watchdog: a full reset of the board (the emulator
// exits on it under -no-reboot).

#include <io_register_block.h>

class Watchdog final
{
public:
  [[noreturn]] static void reset()
  {
    Qk::Io_register_block_mmio regs(Base);
    regs.write<uint32_t>(static_cast<unsigned long>(Reg::Wdog), Password | Reset_ticks);
    uint32_t rstc = regs.read<uint32_t>(static_cast<unsigned long>(Reg::Rstc));
    regs.write<uint32_t>(static_cast<unsigned long>(Reg::Rstc),
                         (rstc & Rstc_keep) | Password | Rstc_full_reset);
    for (;;)
      asm volatile("wfe");
  }

private:
  enum class Reg : unsigned long
  {
    Rstc = 0x1c, // reset control
    Wdog = 0x24, // watchdog time-out in ticks
  };

  static constexpr unsigned long Base = 0x3f100000;
  static constexpr uint32_t Password = 0x5a000000; // writes count only with it
  static constexpr uint32_t Reset_ticks = 8;
  static constexpr uint32_t Rstc_keep = 0xa5ffffcf;
  static constexpr uint32_t Rstc_full_reset = 0x20;
};
