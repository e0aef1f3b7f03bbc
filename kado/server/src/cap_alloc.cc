/*
 * Hands out the lowest free capability slot from a bitmap and takes slots back.
 */
#include "cap_alloc.h"

uint32_t Cap_alloc::alloc()
{
  if (_next >= Capacity)
    return Invalid;
  uint32_t i = _next;
  if (_bits[i / Word_bits] & (1u << (i % Word_bits)))
    {
      unsigned w = i / Word_bits;
      while (w < Capacity / Word_bits && _bits[w] == ~0u)
        ++w;
      if (w == Capacity / Word_bits)
        return Invalid;
      i = w * Word_bits + __builtin_ctz(~_bits[w]);
    }
  _bits[i / Word_bits] |= 1u << (i % Word_bits);
  // No slot below `_next` is free. After a search it still moves by just one, past the taken slot
  // it named, so free slots in between are not skipped.
  ++_next;
  return selector(i);
}

void Cap_alloc::free(uint32_t sel)
{
  uint32_t slot = sel >> 12;
  if (slot < Base || slot >= Base + Capacity)
    return;
  uint32_t i = slot - Base;
  _bits[i / Word_bits] &= ~(1u << (i % Word_bits));
  if (_next > i)
    _next = i;
}

Cap_alloc &Cap_alloc::get()
{
  static Cap_alloc instance;
  return instance;
}
