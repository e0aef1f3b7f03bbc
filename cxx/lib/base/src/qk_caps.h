#pragma once
// The capability slots that the kernel fills for the first two programs,
// and the protocol labels of the kernel objects.

#include <stdint.h>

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

enum Protocol : int
{
  Proto_irq = -1,
  Proto_page_fault = -2,
  Proto_exception = -5,
  Proto_kobject = -10,
  Proto_task = -11,
  Proto_thread = -12,
  Proto_log = -13,
  Proto_scheduler = -14,
  Proto_factory = -15,
  Proto_debugger = -23,
};

} // namespace Qk
