#include "cpu_call.h"

#include "context.h"
#include "init_prio.h"
#include "ipc_timeout.h"
#include "ipi.h"
#include "proc.h"

DEFINE_PER_CPU Per_cpu<Cpu_call_queue> Cpu_call_queue::queue;

namespace {

void register_cpu_call_queue()
{
  Cpu_call_queue::queue.init();
}
PER_CPU_REGISTRATION(register_cpu_call_queue);

// A partner's IPC timeout is taken off the queue of the CPU that holds it,
// by a call run there. While waiting, this CPU runs the calls queued for
// it, so that two CPUs doing this to each other both go on.
void remote_timeout_dequeue(Ipc_timeout *t, unsigned cpu)
{
  auto const dequeue = [](Mword d, unsigned const &) -> bool {
    reinterpret_cast<Ipc_timeout *>(d)->dequeue();
    return false;
  };
  Cpu_call c(dequeue, reinterpret_cast<Mword>(t));
  c.set_waiting();
  Cpu_call_queue &q = Cpu_call_queue::queue.cpu(cpu);
  Proc::Status const s = q.lock();
  bool const first = q.enqueue(c.link());
  q.unlock(s);
  // A queue that was not empty has an IPI on its way already.
  if (first)
    Ipi::send(Ipi::Cpu_call, current_cpu(), cpu);
  while (!c.done())
    {
      (void)Cpu_call_queue::queue.cpu(current_cpu()).execute(current_cpu());
      Proc::pause();
    }
}

[[gnu::constructor]] void register_remote_timeout_dequeue()
{
  Ipc_timeout::remote_dequeue = remote_timeout_dequeue;
}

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
  return drain([cpu](Spin_list_item *i) { return Cpu_call::of(i)->run(cpu); });
}
