#pragma once
// The root task's capability slots from the base slot on, one bit each.

#include <stdint.h>

#include "qk/syscall.h"

class Cap_alloc
{
public:
  static constexpr uint32_t Base = 0x101;
  static constexpr uint32_t Capacity = 8192;
  static constexpr uint32_t Invalid = 0xfffff800;

  // The selector of a free slot (marked used), Invalid when none is left.
  [[nodiscard]] uint32_t alloc();
  // Selectors below the base are not ours and stay untouched.
  void free(uint32_t selector);

  [[nodiscard]] static constexpr uint32_t selector(uint32_t index) { return (Base + index) << 12; }
  [[nodiscard]] static Cap_alloc &get();

private:
  static constexpr unsigned Word_bits = 32;

  uint32_t _next = 0;
  uint32_t _bits[Capacity / Word_bits] = {};
};
