// Polled output on the board's PL011 UART; the emulator needs no set-up.
#pragma once

#include <cstdint>

class Pl011Console final {
public:
  void put(char c) const {
    while (read(Reg::Fr) & kTxFull) {
    }
    write(Reg::Dr, static_cast<unsigned char>(c));
  }

  void write_line(const char* text) const {
    while (*text) {
      put(*text++);
    }
    put('\r');
    put('\n');
  }

private:
  enum class Reg : std::uintptr_t {
    Dr = 0x00,  // data: a write queues one character
    Fr = 0x18,  // flags
  };
  static constexpr std::uintptr_t kBase = 0x3F201000;
  static constexpr std::uint32_t kTxFull = 1u << 5;  // FR: transmit FIFO full

  static volatile std::uint32_t& reg(Reg r) {
    return *reinterpret_cast<volatile std::uint32_t*>(kBase + static_cast<std::uintptr_t>(r));
  }
  static std::uint32_t read(Reg r) { return reg(r); }
  static void write(Reg r, std::uint32_t v) { reg(r) = v; }
};
