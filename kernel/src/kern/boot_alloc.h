#pragma once
// Small zeroed blocks for objects that start-up code creates and never
// frees; boot CPU only, no lock.

#include <stddef.h>

class Boot_alloc
{
public:
  // A zeroed block of size bytes, or null when kernel memory is exhausted.
  [[nodiscard]] void *alloc(size_t size);

  static Boot_alloc kernel;

private:
  struct Block
  {
    Block *next;
    size_t size;
  };

  Block *_free = nullptr;
};
