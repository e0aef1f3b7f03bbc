#pragma once
// The atomic helpers of the kernel library page at 0xffffe000.

#include <stdint.h>

namespace Qk {

enum : uint32_t
{
  Lib_page = 0xffffe000,
  Lib_atomic_add = Lib_page + 0x000,
  Lib_compare_and_swap = Lib_page + 0x100,
  Lib_exchange = Lib_page + 0x200,
};

// *p += v; answers the new value.
inline uint32_t atomic_add(uint32_t volatile *p, uint32_t v)
{
  using Fn = uint32_t (*)(uint32_t volatile *, uint32_t);
  return reinterpret_cast<Fn>(Lib_atomic_add)(p, v);
}

// *p := desired when it holds expected; answers whether it did.
inline bool compare_and_swap(uint32_t volatile *p, uint32_t expected, uint32_t desired)
{
  using Fn = uint32_t (*)(uint32_t volatile *, uint32_t, uint32_t);
  return reinterpret_cast<Fn>(Lib_compare_and_swap)(p, expected, desired);
}

// *p := v; answers the old value.
inline uint32_t exchange(uint32_t volatile *p, uint32_t v)
{
  using Fn = uint32_t (*)(uint32_t volatile *, uint32_t);
  return reinterpret_cast<Fn>(Lib_exchange)(p, v);
}

} // namespace Qk
