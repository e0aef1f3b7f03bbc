#pragma once
// Build-time constants of the kernel.

// The build can start the kernel with the invocation's IPC shortcut off.
#ifndef QK_IPC_SHORTCUT
#define QK_IPC_SHORTCUT 1
#endif

struct Config
{
  // 4 KiB pages: the smallest unit of a mapping.
  static constexpr unsigned PAGE_SHIFT = 12;
  static constexpr unsigned long PAGE_SIZE = 1UL << PAGE_SHIFT;
  // 1 MiB sections: the unit of the pool and device mappings.
  static constexpr unsigned SUPERPAGE_SHIFT = 20;
  static constexpr unsigned long SUPERPAGE_SIZE = 1UL << SUPERPAGE_SHIFT;
  static constexpr bool Ipc_shortcut = QK_IPC_SHORTCUT;
};
