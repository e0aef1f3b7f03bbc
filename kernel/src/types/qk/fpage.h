#pragma once
// The flexpage word that names a power-of-two range of memory, I/O ports or
// capability slots, and the typed items and receive buffers that carry it.

#include <stdint.h>

struct Qk_fpage
{
  uint32_t raw;

  enum Type : unsigned { Special = 0, Memory = 1, Io = 2, Obj = 3 };
  enum Rights : unsigned { X = 1, W = 2, R = 4, RX = 5, RW = 6, RWX = 7 };

  static constexpr uint32_t Whole_space = 0xfc0;

  constexpr Qk_fpage() : raw(0) {}
  constexpr explicit Qk_fpage(uint32_t raw) : raw(raw) {}
  constexpr Qk_fpage(Type t, uint32_t base, unsigned order, unsigned rights)
  : raw((base << 12) | ((order & 0x3f) << 6) | ((t & 3) << 4) | (rights & 0xf))
  {}

  static constexpr Qk_fpage mem(uint32_t addr, unsigned order, unsigned rights)
  { return Qk_fpage(Memory, addr >> 12, order, rights); }
  static constexpr Qk_fpage obj(uint32_t slot, unsigned order, unsigned rights)
  { return Qk_fpage(Obj, slot, order, rights); }
  static constexpr Qk_fpage io(uint32_t port, unsigned order, unsigned rights)
  { return Qk_fpage(Io, port, order, rights); }

  [[nodiscard]] constexpr unsigned rights() const { return raw & 0xf; }
  [[nodiscard]] constexpr Type type() const { return static_cast<Type>((raw >> 4) & 3); }
  [[nodiscard]] constexpr unsigned order() const { return (raw >> 6) & 0x3f; }
  [[nodiscard]] constexpr uint32_t base() const { return raw >> 12; }
  [[nodiscard]] constexpr uint32_t mem_address() const { return raw & ~0xfffu; }
};
static_assert(sizeof(Qk_fpage) == 4);
static_assert(Qk_fpage(Qk_fpage::Special, 0, 63, 0).raw == Qk_fpage::Whole_space);
static_assert(Qk_fpage::mem(0, 63, Qk_fpage::RX).raw == 0xfd5);

// Bits of word 0 of a typed send item and of a receive buffer's control word.
enum : uint32_t
{
  QK_ITEM_COMPOUND = 0x1,
  QK_ITEM_GRANT = 0x2,
  QK_ITEM_TYPE_MAP = 0x8,
  QK_RCV_SINGLE_SLOT = 0x2,
  QK_RCV_LOCAL_ID = 0x4,
};
