#pragma once
// Host stand-in of the page array: a reference counter per 4 KiB page.

#include <stdint.h>

namespace Kado {

struct Pages
{
  [[nodiscard]] static uint32_t &ref_count(void *page);
  static void reset();
};

} // namespace Kado
