#pragma once
// Time keeping with the generic timer's virtual timer: one tick per
// millisecond on every CPU; CPU 0's tick advances the KIP clock.

#include "types.h"

class Timer
{
public:
  // Converts a counter value c as (c * mul) >> (32 - shift).
  struct Scaler
  {
    Mword mul;
    Mword shift;

    [[nodiscard]] constexpr Unsigned64 convert(Unsigned64 c) const
    { return (c * mul) >> (32 - shift); }
  };

  static constexpr Mword Tick_us = 1000;
  static constexpr unsigned Slow_tick_factor = 10;

  // The scaler for numerator / denominator.
  [[nodiscard]] static constexpr Scaler compute_scaler(Mword n, Mword d)
  {
    Mword s = 0;
    if (n >= d)
      for (s = 1; (n >> s) >= d; ++s)
        ;
    return { Mword((Unsigned64(n) << (32 - s)) / d), s };
  }

  // Per-CPU set-up: the boot CPU (cpu 0) fixes frequency, interval and
  // scalers; the others take them over.
  static void init(unsigned cpu);
  // The next tick one interval from now, timer on.
  static void rearm();
  // Routes this core's timer interrupt to it and re-arms the timer.
  static void enable();

  // The virtual-timer interrupt on `cpu`.
  static void tick(unsigned cpu);
  // The tick's per-CPU work alone (also asked for by another CPU).
  static void tick_work(unsigned cpu);

  // Ten times longer ticks while the debugger runs; each only once.
  static void enter_slow_tick();
  static void leave_slow_tick();

  [[nodiscard]] static Mword frequency() { return _freq0; }
  [[nodiscard]] static Mword interval() { return _interval; }
  [[nodiscard]] static bool slow_tick() { return _slow_tick; }
  [[nodiscard]] static Scaler us_scaler() { return _us_scaler; }
  [[nodiscard]] static Scaler ns_scaler() { return _ns_scaler; }

private:
  static Mword _freq0;
  static Mword _interval;
  static Mword _slow_tick;
  static Scaler _us_scaler;
  static Scaler _ns_scaler;
};
