#pragma once
// The capability slots that the kernel fills for the first two programs;
// the protocol labels of the kernel objects are in qk/proto.h.

#include <stdint.h>

#include "qk/proto.h"

namespace Qk {

enum Initial_slot : uint32_t
{
  Cap_own_task = 1,
  Cap_factory = 2,
  Cap_own_thread = 3,
  Cap_pager = 4,      // the root task's gate to the root pager
  Cap_log = 5,
  Cap_icu = 6,
  Cap_scheduler = 7,
  Cap_debugger = 10,
};

} // namespace Qk
