#pragma once
// The calibrated delay loop.

namespace Delay {
// Spin iterations between two KIP-clock ticks.
[[nodiscard]] unsigned measure();
// Calibrates the loop; needs the tick running and IRQs on (CPU 0).
void init();
// Waits `ticks` KIP-clock ticks (1 ms each); returns at once until calibrated.
void delay(unsigned ticks);
}
