#include "client_thread.h"

#include "debug.h"
#include "env.h"
#include "qk_caps.h"
#include "qk_task.h"

namespace Kado_test {

namespace {
// Kernel-user memory for the UTCBs of the client's threads.
constexpr uint32_t Utcb_area = 0xbffe0000;
constexpr unsigned Utcb_area_order = 16;
}

void start_client_thread(void (*entry)())
{
  int r = Qk::task_add_ku_mem(Qk::Cap_own_task, Qk_fpage::mem(Utcb_area, Utcb_area_order, 0));
  uint32_t thread;
  if (r == 0)
    r = Utest::start_thread({ .entry = entry, .prio = 1 }, &thread);
  if (r)
    Kado::info.printf("client not started: %d\n", r);
}

}
