#pragma once
// The calibrated delay loop.

namespace Delay {
// Waits `ticks` KIP-clock ticks (1 ms each); returns at once until calibrated.
void delay(unsigned ticks);
}
