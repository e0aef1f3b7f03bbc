/*
 * Wraps the memory objects' kernel calls and drops their results.
 */
#include "mem_kcall.h"

#include "qk_caps.h"
#include "qk_mem_op.h"
#include "qk_task.h"

namespace Kado::Kcall {

using namespace Qk;

void cache_op(Cache_op op, uintptr_t start, uintptr_t end)
{
  (void)mem_op(op, start, end);
}

void unmap_mem(Qk_fpage const *fps, unsigned n)
{
  Utcb *u = utcb();
  u->mr[0] = Task_unmap;
  // Zero mode: the root task's own mappings stay, as the header promises.
  u->mr[1] = 0;
  for (unsigned i = 0; i < n; ++i)
    u->mr[2 + i] = fps[i].raw;
  (void)call(Cap_own_task, qk_msgtag_t(Proto_task, n + 2, 0, 0));
}

} // namespace Kado::Kcall
