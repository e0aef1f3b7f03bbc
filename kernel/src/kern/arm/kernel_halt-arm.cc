/*
 * Halts the calling CPU for good; wfi wakes on a pending interrupt even while masked, and the
 * restore then lets it be taken.
 */
#include "kernel_exit.h"
#include "proc.h"

void kernel_halt()
{
  for (;;)
    {
      Proc::Status const s = Proc::cli_save();
      Proc::dsb();
      asm volatile("wfi" ::: "memory");
      Proc::sti_restore(s);
      Proc::pause();
    }
}
