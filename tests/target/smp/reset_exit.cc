// An exception of the root pager stops the kernel; the exit question that
// follows resets the board on Return, from the root pager's context.

#include "smp_env.h"

extern "C" void qk_main(uint32_t)
{
  Stest::run("setup", Smp::setup);
  Stest::say("pager0_exception", "raising");
  asm volatile(".word 0xe7f000f0");  // permanently undefined
  Stest::say("pager0_exception", "FAIL still running");
  Stest::summary("smp_reset_exit");
}
