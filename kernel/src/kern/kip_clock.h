#pragma once
// The KIP clock: microseconds since boot, advanced by CPU 0's tick.

#include "types.h"

namespace Kip_clock {
[[nodiscard]] Unsigned64 now();
}
