#pragma once
// A reference counter per 4 KiB page of RAM, for pages that several
// dataspaces share.

#include <stdint.h>

#include "sys_types.h"

namespace Kado {

struct Pages
{
  static qk_addr_t base_addr;
  static qk_addr_t max_addr;
  static qk_uint32_t *pages;

  // The counter of the page that holds `addr` (within [base_addr, max_addr)).
  [[nodiscard]] static qk_uint32_t &ref_count(void *addr);
};

}
