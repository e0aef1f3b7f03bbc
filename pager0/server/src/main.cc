// The root pager: owns all physical memory and I/O memory at start, hands
// them out on request and serves the root task's page faults.

#include "init_memory.h"
#include "iostream.h"
#include "qk/kip.h"
#include "qk_caps.h"
#include "qk_debugger.h"
#include "qk_start.h"
#include "qk_thread.h"
#include "server.h"

namespace {

Memory_pool pool;
Node_slab node_slab(pool);
Resource_map RAM(node_slab);
Resource_map IOMEM(node_slab);
Mem_man mem(pool, node_slab, RAM);

// The root pager's thread: CPU set word and priority.
constexpr uint32_t Any_cpu_set = 0xff000000;
constexpr unsigned Priority = 0xff;

extern "C" void (*const __init_array_start[])();
extern "C" void (*const __init_array_end[])();

void run_static_constructors()
{
  for (auto *f = __init_array_start; f != __init_array_end; ++f)
    (*f)();
}

}

extern "C" void qk_main(uint32_t r0)
{
  run_static_constructors();
  uint32_t const kip = r0;

  Qk::IOModifier const base = Qk::cout.mode();
  Qk::cout << "PAGER0: Hello!\n"
           << "  KIP @ " << Qk::hex << kip << base << "\n";

  (void)Qk::set_debugger_name(Qk::Cap_debugger, Qk::Cap_own_task, "pager0");
  (void)Qk::set_debugger_name(Qk::Cap_debugger, Qk::Cap_factory, "root factory");
  (void)Qk::set_debugger_name(Qk::Cap_debugger, Qk::Cap_own_thread, "pager0");

  memory_pool_seed(pool);
  init_memory(reinterpret_cast<qk_kernel_info_t const *>(kip), mem, RAM, IOMEM);
  Qk::cout << "  allocated " << pool.total() / 1024 << "KB for maintenance structures\n";

  if (Qk::run_thread(Qk::Cap_scheduler, Qk::Cap_own_thread, Priority, 0, 1, Any_cpu_set) < 0)
    Qk::cout << "PAGER0: could not set scheduling priority\n";

  dump_resource_maps(RAM, IOMEM);
  static Server server(kip, mem, pool, node_slab, RAM, IOMEM);
  server.run();
}
