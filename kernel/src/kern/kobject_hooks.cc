#include "kobject_hooks.h"

#include "proc.h"
#include "rcupdate.h"

namespace {

struct Grace_wait : Rcu_item
{
  bool done = false;
};

bool grace_passed(Rcu_item *i)
{
  __atomic_store_n(&static_cast<Grace_wait *>(i)->done, true, __ATOMIC_RELEASE);
  return false;
}

}

// Without threads to block, the caller waits until the tick's RCU work
// has run the item.
__attribute__((weak)) void Kobject_hooks::wait_for_grace_period()
{
  Grace_wait w;
  Rcu::call(&w, grace_passed);
  while (!__atomic_load_n(&w.done, __ATOMIC_ACQUIRE))
    Proc::pause();
}
