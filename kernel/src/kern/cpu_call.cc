#include "cpu_call.h"

#include "init_prio.h"
#include "proc.h"

DEFINE_PER_CPU Per_cpu<Cpu_call_queue> Cpu_call_queue::queue;

namespace {

void register_cpu_call_queue()
{
  Cpu_call_queue::queue.init();
}
PER_CPU_REGISTRATION(register_cpu_call_queue);

}

bool Cpu_call::run(unsigned cpu)
{
  bool const res = _func(_data, cpu);
  Proc::dmb();
  __atomic_store_n(&_wait, 0, __ATOMIC_RELEASE);
  return res;
}

bool Cpu_call_queue::execute(unsigned cpu)
{
  bool res = false;
  for (;;)
    {
      Proc::Status const s = lock();
      Spin_list_item *const i = dequeue_first();
      unlock(s);
      if (!i)
        return res;
      res |= Cpu_call::of(i)->run(cpu);
    }
}
