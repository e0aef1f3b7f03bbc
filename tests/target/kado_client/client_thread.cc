/*
 * Prepares two ways to run test code: as a thread inside the root task, or in another task that
 * sees the root task's image at the same addresses.
 */
#include "client_thread.h"

#include "debug.h"
#include "env.h"
#include "pager0_client.h"
#include "qk_caps.h"
#include "qk_task.h"

extern "C" char _start[], _end[];

namespace Kado_test {

namespace {
// Kernel-user memory for the UTCBs of the client's threads.
constexpr uint32_t Utcb_area = 0xbffe0000;
constexpr unsigned Utcb_area_order = 16;
constexpr uint32_t Page = 0x1000;
}

void start_client_thread(void (*entry)())
{
  // The UTCB memory must be there before the thread that uses it; if adding it fails, no thread is
  // started.
  int r = Qk::task_add_ku_mem(Qk::Cap_own_task, Qk_fpage::mem(Utcb_area, Utcb_area_order, 0));
  uint32_t thread;
  if (r == 0)
    r = Utest::start_thread({ .entry = entry, .prio = 1 }, &thread);
  if (r)
    Kado::info.printf("client not started: %d\n", r);
}

long map_image(uint32_t task)
{
  uint32_t lo = reinterpret_cast<uint32_t>(_start) & ~(Page - 1);
  uint32_t const hi = (reinterpret_cast<uint32_t>(_end) + Page - 1) & ~(Page - 1);
  if (long r = Kado::Pager0::map_ram(Kado::Pager0::Gate, lo, lo, hi - lo))
    return r;
  // The largest aligned pieces that fit.
  while (lo < hi)
    {
      unsigned order = 12;
      // Doubles the piece while lo stays aligned and the end fits: from 0x101000 to 0x104000 this
      // maps 4 KiB, then 8 KiB at 0x102000.
      while (order < 31 && !(lo & ((2u << order) - 1)) && lo + (2u << order) <= hi)
        ++order;
      if (int r = Qk::task_map(task, Qk::Cap_own_task, Qk_fpage::mem(lo, order, Qk_fpage::RWX), lo))
        return r;
      lo += 1u << order;
    }
  return 0;
}

}
