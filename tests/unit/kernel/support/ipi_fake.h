#pragma once
// Host stand-in for the mailbox IPIs: sends are recorded and counted.

#include <vector>

#include "ipi.h"

namespace Ipi_fake {

struct Sent
{
  Ipi::Message msg;
  unsigned from;
  unsigned to;
  bool operator==(Sent const &) const = default;
};

inline std::vector<Sent> sent;
inline void reset() { sent.clear(); }

}
