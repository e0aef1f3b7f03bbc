#pragma once
// The system-call page: the only way from user mode into the kernel, mapped
// read-only and executable for user mode at 0xfffff000 in the kernel's top
// megabyte, which every address space shares.

#include "qk/syscall.h"
#include "types.h"

class Sys_call_page
{
public:
  static constexpr Address Virt = QK_SYSCALL_PAGE;

  // Build the page from its image and map it; panics when the page or its
  // table cannot be had. Runs once at start-up, before the first task.
  static void init();
};
