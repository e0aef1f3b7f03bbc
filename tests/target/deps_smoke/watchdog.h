// The power manager's watchdog, used to reset the board (the emulator exits
// on it under -no-reboot).
#pragma once

#include <cstdint>

class Watchdog final {
public:
  [[noreturn]] static void reset() {
    write(Reg::Wdog, kPassword | kResetTicks);
    write(Reg::Rstc, (read(Reg::Rstc) & kRstcKeep) | kPassword | kRstcFullReset);
    for (;;) {
      asm volatile("wfe");
    }
  }

private:
  enum class Reg : std::uintptr_t {
    Rstc = 0x1C,  // reset control
    Wdog = 0x24,  // watchdog time-out, in ticks
  };
  static constexpr std::uintptr_t kBase = 0x3F100000;
  static constexpr std::uint32_t kPassword = 0x5a000000;
  static constexpr std::uint32_t kResetTicks = 8;
  static constexpr std::uint32_t kRstcKeep = 0xa5ffffcf;
  static constexpr std::uint32_t kRstcFullReset = 0x20;

  static volatile std::uint32_t& reg(Reg r) {
    return *reinterpret_cast<volatile std::uint32_t*>(kBase + static_cast<std::uintptr_t>(r));
  }
  static std::uint32_t read(Reg r) { return reg(r); }
  static void write(Reg r, std::uint32_t v) { reg(r) = v; }
};
