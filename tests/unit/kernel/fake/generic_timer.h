#pragma once
// Host stand-in for the generic timer: registers are variables; the counter
// advances by `step` at every read so that waiting loops end.

#include "types.h"

class Generic_timer final
{
public:
  static inline Mword freq = 62500000;
  static inline Unsigned64 count = 0;
  static inline Unsigned64 step = 1;
  static inline Unsigned64 cval = 0;
  static inline Mword ctl = 0;
  static inline Mword kctl = 0;

  [[nodiscard]] static Mword frequency() { return freq; }
  [[nodiscard]] static Unsigned64 counter() { return count += step; }
  [[nodiscard]] static Unsigned64 compare() { return cval; }
  static void set_compare(Unsigned64 v) { cval = v; }
  static void set_control(Mword v) { ctl = v; }
  static void set_kernel_control(Mword v) { kctl = v; }
};
