#pragma once
// Build-time constants of the kernel.

struct Config
{
  // 1 MiB sections: the unit of the pool and device mappings.
  static constexpr unsigned SUPERPAGE_SHIFT = 20;
  static constexpr unsigned long SUPERPAGE_SIZE = 1UL << SUPERPAGE_SHIFT;
};
