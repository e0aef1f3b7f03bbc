#pragma once
// Memory-mapped registers that only take accesses of one width: every
// read and write is made with T, reads are truncated to the width asked
// for and writes zero-extended.

#include <io_register_block.h>

#include "types.h"

namespace Qk {

template<typename T>
class Io_register_block_mmio_sized final : public Io_register_block
{
public:
  Io_register_block_mmio_sized(Address base, unsigned shift)
  : _base(base), _shift(shift)
  {}

  uint8_t read8(unsigned long reg) const override { return static_cast<uint8_t>(get(reg)); }
  uint16_t read16(unsigned long reg) const override { return static_cast<uint16_t>(get(reg)); }
  uint32_t read32(unsigned long reg) const override { return static_cast<uint32_t>(get(reg)); }
  void write8(unsigned long reg, uint8_t v) const override { set(reg, v); }
  void write16(unsigned long reg, uint16_t v) const override { set(reg, v); }
  void write32(unsigned long reg, uint32_t v) const override { set(reg, v); }

  // The address of register `reg`.
  unsigned long addr(unsigned long reg) const { return _base + (reg << _shift); }

private:
  [[nodiscard]] T get(unsigned long reg) const
  { return *reinterpret_cast<T volatile *>(addr(reg)); }
  void set(unsigned long reg, T v) const
  { *reinterpret_cast<T volatile *>(addr(reg)) = v; }

  Address _base;
  unsigned _shift;
};

}
