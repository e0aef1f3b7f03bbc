#pragma once
// Host stand-in of the root task's page allocator: aligned host memory and a
// byte budget that tests can shrink.

#include <stddef.h>

class Page_alloc
{
public:
  [[nodiscard]] static void *alloc(size_t size, size_t align);
  [[nodiscard]] static void *alloc_max(size_t min, size_t *size, size_t align, size_t gran);
  static void free(void *block, size_t size, bool align_start = false);
  [[nodiscard]] static size_t avail();

  // Test control.
  static void reset(size_t budget);
  [[nodiscard]] static size_t blocks_out();
};
