// The board parts of a thread: the first entry to user mode, the banked
// user registers, and the thread layer's answers to the layers below it
// (the current task, the system-call view, the grace period).

#include "arm/vector_page.h"
#include "kip.h"
#include "kobject_hooks.h"
#include "mem_layout.h"
#include "panic.h"
#include "proc.h"
#include "task.h"
#include "thread.h"

void Thread::user_invoke()
{
  Thread *const t = current_thread();
  assert(t->state() & Thread_ready_mask);
  if (t->handle_drq())
    t->schedule();
  // Without a task there is no user side, nor a UTCB for its faults and
  // exceptions: the thread dies at once, and a bind and a new start bring
  // it up.
  if (!t->bound_to_user_task())
    {
      (void)t->kill_locally();
      t->return_to_user();
    }
  Proc::sti();

  auto const kip = reinterpret_cast<Address>(Kip::k());
  t->prepare_user_entry(Mem_layout::pmem_to_phys(kip),
                        *reinterpret_cast<Mword const *>(kip + Kip_r1_offset));

  t->return_to_user();
}

void Thread::return_to_user()
{
  Proc::cli();
  load_user_banked();
  asm volatile("mov sp, %0 \n b vect_exception_return" : : "r"(regs()) : "memory");
  __builtin_unreachable();
}

void Thread::save_user_banked()
{
  asm volatile("stmia %0, {sp, lr}^" : : "r"(&regs()->usp) : "memory");
}

void Thread::load_user_banked()
{
  asm volatile("ldmia %0, {sp, lr}^ \n nop" : : "r"(&regs()->usp) : "memory");
}

void Thread::load_tpidruro()
{
  asm volatile("mcr p15, 0, %0, c13, c0, 3" : : "r"(tpidruro()));
}

Task *current_task()
{
  return current_thread()->task();
}

Syscall_context *current_syscall_context()
{
  static Thread_syscall_context ctx;
  return &ctx;
}

void Kobject_hooks::wait_for_grace_period()
{
  current_thread()->wait_for_grace_period();
}
