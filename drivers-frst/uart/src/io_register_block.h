#pragma once
// Register access for the UART drivers: one driver serves registers of any
// spacing, and only a register block ever touches the hardware.

#include <stdint.h>

namespace Qk {

class Io_register_block
{
public:
  virtual uint8_t read8(unsigned long reg) const = 0;
  virtual uint16_t read16(unsigned long reg) const = 0;
  virtual uint32_t read32(unsigned long reg) const = 0;
  virtual void write8(unsigned long reg, uint8_t value) const = 0;
  virtual void write16(unsigned long reg, uint16_t value) const = 0;
  virtual void write32(unsigned long reg, uint32_t value) const = 0;
#ifndef QK_UART_KERNEL
  // The address of register `reg` (the kernel's build has no such operation).
  virtual unsigned long addr(unsigned long reg) const = 0;
#endif
  virtual void delay() const {}
  virtual ~Io_register_block() = default;

  // The access width is the width of the value type.
  template<typename T>
  [[nodiscard]] T read(unsigned long reg) const
  {
    static_assert(sizeof(T) == 1 || sizeof(T) == 2 || sizeof(T) == 4,
                  "registers are 8, 16 or 32 bits wide");
    if constexpr (sizeof(T) == 1)
      return static_cast<T>(read8(reg));
    else if constexpr (sizeof(T) == 2)
      return static_cast<T>(read16(reg));
    else
      return static_cast<T>(read32(reg));
  }

  template<typename T>
  void write(unsigned long reg, T value) const
  {
    static_assert(sizeof(T) == 1 || sizeof(T) == 2 || sizeof(T) == 4,
                  "registers are 8, 16 or 32 bits wide");
    if constexpr (sizeof(T) == 1)
      write8(reg, static_cast<uint8_t>(value));
    else if constexpr (sizeof(T) == 2)
      write16(reg, static_cast<uint16_t>(value));
    else
      write32(reg, static_cast<uint32_t>(value));
  }
};

// Memory-mapped registers: register r lies at base + (r << shift).
class Io_register_block_mmio final : public Io_register_block
{
public:
  explicit Io_register_block_mmio(unsigned long base, uint8_t shift = 0)
  : _base(base), _shift(shift)
  {}

  uint8_t read8(unsigned long reg) const override
  { return *reinterpret_cast<uint8_t volatile *>(addr(reg)); }

  uint16_t read16(unsigned long reg) const override
  { return *reinterpret_cast<uint16_t volatile *>(addr(reg)); }

  uint32_t read32(unsigned long reg) const override
  { return *reinterpret_cast<uint32_t volatile *>(addr(reg)); }

  void write8(unsigned long reg, uint8_t value) const override
  { *reinterpret_cast<uint8_t volatile *>(addr(reg)) = value; }

  void write16(unsigned long reg, uint16_t value) const override
  { *reinterpret_cast<uint16_t volatile *>(addr(reg)) = value; }

  void write32(unsigned long reg, uint32_t value) const override
  { *reinterpret_cast<uint32_t volatile *>(addr(reg)) = value; }

  unsigned long addr(unsigned long reg) const
  { return _base + (reg << _shift); }

private:
  unsigned long _base;
  uint8_t _shift;
};

}
