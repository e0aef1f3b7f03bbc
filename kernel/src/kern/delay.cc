/*
 * Counts how many clock-polling spins fit between two KIP-clock changes, then delays by repeating
 * that many per tick.
 */
#include "delay.h"

#include "kip_clock.h"
#include "proc.h"

namespace {

unsigned count;

// The loop body shared by calibration and delay.
[[nodiscard]] inline Unsigned64 step()
{
  Unsigned64 const t = Kip_clock::now();
  Proc::pause();
  return t;
}

}

unsigned Delay::measure()
{
  Unsigned64 const start = Kip_clock::now();
  // Starts at a clock edge; otherwise the count would cover only part of a tick.
  while (step() == start)
    ;

  Unsigned64 const tick = Kip_clock::now();
  unsigned n = 0;
  while (step() == tick)
    ++n;
  return n;
}

void Delay::init()
{
  count = measure();
  unsigned const again = measure();
  // Time lost to interrupts lowers a count, so the larger is kept.
  if (again > count)
    count = again;
}

void Delay::delay(unsigned ticks)
{
  for (unsigned t = 0; t < ticks; ++t)
    for (unsigned i = 0; i < count; ++i)
      (void)step();
}
