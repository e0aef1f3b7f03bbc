/*
 * Runs the per-core interrupt controller, from its single set-up in init to the dispatch loop that
 * irq_handler enters. The loop serves one source per round and take_ipi removes one mailbox
 * message at a time, so whatever is left over is found in a later round. Registers are addressed
 * by core number, while the IPI and timer handlers get the logical CPU number.
 */
#include "local_intc.h"

#include <new>

#include "arm/cpu.h"
#include "arm/irq_entry.h"
#include "dispatch_hooks.h"
#include "irq_chip_rpi.h"
#include "mem_layout.h"
#include "panic.h"
#include "proc.h"
#include "timer.h"

namespace {

bool _constructed;
alignas(Qk::Io_register_block_mmio) unsigned char regs_storage[sizeof(Qk::Io_register_block_mmio)];
alignas(Local_intc) unsigned char intc_storage[sizeof(Local_intc)];

}

void Local_intc::init()
{
  assert(!_constructed);
  Address const base = Kmem::mmio_remap(Phys_base, Size, false, false);
  auto *regs = new (regs_storage) Qk::Io_register_block_mmio(base);
  new (intc_storage) Local_intc(*regs);
  _constructed = true;
  intc()->reset();
}

Local_intc *Local_intc::intc()
{
  return _constructed ? reinterpret_cast<Local_intc *>(intc_storage) : nullptr;
}

void Local_intc::reset()
{
  write(Reg::Control, 0, 0);
  write(Reg::Prescaler, 0, Prescaler_1_to_1);
}

void Local_intc::enable_timer_irq()
{
  intc()->enable_timer_irq(Cpu::core());
}

void Local_intc::disable_timer_irq()
{
  intc()->disable_timer_irq(Cpu::core());
}

void Local_intc::enable_timer_irq(unsigned core) const
{
  // The core's other enable bits are read back and kept; core 2 has its word at 0x40 + 8 = 0x48.
  write(Reg::Timer_irq_ctl, 4 * core, read(Reg::Timer_irq_ctl, 4 * core) | Src_virt_timer);
  Timer::rearm();
}

void Local_intc::disable_timer_irq(unsigned core) const
{
  write(Reg::Timer_irq_ctl, 4 * core, read(Reg::Timer_irq_ctl, 4 * core) & ~Mword(Src_virt_timer));
}

void Local_intc::enable_mailbox0_irq(unsigned core) const
{
  write(Reg::Mailbox_irq_ctl, 4 * core, read(Reg::Mailbox_irq_ctl, 4 * core) | Ctl_mailbox0);
}

void Local_intc::send_start(unsigned core, Address entry) const
{
  write(Reg::Mailbox_set, 16 * core + 4 * Start_mailbox, entry);
  // The barrier completes the mailbox write before the event wakes the parked core, which could
  // otherwise find no address and go on waiting.
  Proc::dsb();
  Proc::sev();
}

void Local_intc::send_ipi(unsigned core, Ipi_msg msg) const
{
  Proc::dsb();
  write(Reg::Mailbox_set, 16 * core, 1u << msg);
}

int Local_intc::take_ipi(unsigned core) const
{
  Mword const pending = read(Reg::Mailbox_clear, 16 * core);
  if (!pending)
    return -1;
  int const msg = 31 - __builtin_clz(pending);
  // With pending 0b1010, message 3 is taken and 8 is written, so message 1 stays for the next
  // round. Clearing before the handler runs means that the same message posted meanwhile is raised
  // anew and not lost.
  write(Reg::Mailbox_clear, 16 * core, 1u << msg);
  return msg;
}

bool Local_intc::handle_irqs(unsigned core, unsigned cpu) const
{
  // One source per round: after a handler this may be another CPU.
  Mword const src = irq_source(core);
  if (src & Src_mailbox0)
    switch (take_ipi(core))
      {
      case Ipi_cpu_call: Dispatch_hooks::ipi_cpu_call(cpu); break;
      case Ipi_request: Dispatch_hooks::ipi_request(cpu); break;
      case Ipi_debugger_stop: Dispatch_hooks::ipi_debugger_stop(cpu); break;
      case Ipi_tick_work: Timer::tick_work(cpu); break;
      // An unknown message has already been cleared by take_ipi, so the loop goes on without it.
      default: break;
      }
  else if (src & Src_virt_timer)
    Timer::tick(cpu);
  else if (src & Src_peripheral)
    Irq_chip_rpi::handle_pending();
  else
    // A source nobody serves would keep the loop busy with IRQs masked.
    return false;
  return true;
}

void Local_intc::handle_irqs()
{
  // Each round asks anew which CPU this is: a handler may switch to another
  // context, and the interrupted one may resume on another CPU.
  while (intc()->handle_irqs(Cpu::core(), Cpu::current()))
    ;
}

extern "C" void irq_handler()
{
  Local_intc::handle_irqs();
}
