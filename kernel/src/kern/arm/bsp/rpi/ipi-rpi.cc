// IPIs through mailbox 0 of the per-core local controller, and the
// handlers of the messages that the cross-CPU requests use.

#include "ipi.h"

#include "arm/cpu.h"
#include "context.h"
#include "dispatch_hooks.h"
#include "local_intc.h"
#include "panic.h"
#include "ready_queue.h"

namespace {

// The registers of a CPU's core.
[[nodiscard]] unsigned core_of(unsigned cpu)
{ return Ipi::stat(cpu).core_id & 0xff; }

}

void Ipi::init_cpu(unsigned cpu)
{
  Local_intc const *const intc = Local_intc::intc();
  assert(intc);
  stat(cpu).core_id = Cpu::mpidr() & 0xffffff;
  intc->enable_mailbox0_irq(core_of(cpu));
}

void Ipi::send(Message m, unsigned from, unsigned to)
{
  // send_ipi orders the request records before the mailbox write.
  Local_intc::intc()->send_ipi(core_of(to), Local_intc::Ipi_msg(m));
  count_sent(from);
}

unsigned Ipi::fetch()
{
  int const m = Local_intc::intc()->take_ipi(Cpu::core());
  return m < 0 ? None : unsigned(m);
}

void Dispatch_hooks::ipi_request(unsigned)
{
  Context::handle_request_ipi();
}

void Dispatch_hooks::ipi_cpu_call(unsigned)
{
  if (Context::handle_cpu_call_ipi() && !Sched_context::rq.current().schedule_in_progress)
    current()->schedule();
}
