#pragma once
// What qk_crt0.S hands to the program.

#include <stdint.h>

struct Qk_start_regs
{
  uint32_t r0;
  uint32_t r1;
  uint32_t sp;
};

extern "C" Qk_start_regs const qk_start_regs;

// The program's main function, called on the start file's stack with the
// entry value of r0.
extern "C" void qk_main(uint32_t r0);
