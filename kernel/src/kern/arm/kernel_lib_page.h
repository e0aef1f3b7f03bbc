#pragma once
// The kernel library page: atomic helper routines of the kernel text,
// mapped read-only and executable for user mode at 0xffffe000.

#include "types.h"

class Kernel_lib_page
{
public:
  static constexpr Address Virt = 0xffffe000;
  // Offsets of the routines.
  static constexpr Address Atomic_add = 0x000;
  static constexpr Address Compare_and_swap = 0x100;
  static constexpr Address Exchange = 0x200;

  // Enter the page in the kernel's top megabyte; panics when it cannot.
  static void map();
};
