#pragma once
// The power manager's watchdog, which resets the whole board.

#include <io_register_block.h>

#include "types.h"

class Watchdog final
{
public:
  static constexpr Address Phys_base = 0x3f100000;
  static constexpr size_t Size = 0x100;

  explicit Watchdog(Address virt_base) : _regs(virt_base) {}

  // Arms the watchdog for a full reset and waits for it.
  [[noreturn]] void reset() const;

private:
  enum class Reg : unsigned long
  {
    Rstc = 0x1c, // reset control
    Wdog = 0x24, // watchdog time-out in ticks
  };

  // Writes count only with this access value in bits 24-31.
  static constexpr Unsigned32 Password = 0x5a000000;
  static constexpr Unsigned32 Reset_ticks = 8;
  static constexpr Unsigned32 Rstc_cfg_mask = 0x30;
  static constexpr Unsigned32 Rstc_full_reset = 0x20;
  static constexpr Unsigned32 Password_mask = 0xff000000;

  void write(Reg r, Unsigned32 v) const
  { _regs.write<Unsigned32>(static_cast<unsigned long>(r), v); }
  [[nodiscard]] Unsigned32 read(Reg r) const
  { return _regs.read<Unsigned32>(static_cast<unsigned long>(r)); }

  Qk::Io_register_block_mmio _regs;
};
