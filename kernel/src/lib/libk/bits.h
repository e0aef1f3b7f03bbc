#pragma once
// Bit-field helpers.

namespace cxx {

// The low `bits` bits of v.
template<typename T>
[[nodiscard]] constexpr T get_lsb(T v, unsigned bits)
{ return v & ((T(1) << bits) - 1); }

template<typename T>
[[nodiscard]] constexpr bool is_zero(T v)
{ return v == T(0); }

} // namespace cxx
