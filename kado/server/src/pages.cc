/*
 * Finds a page's counter by its distance from base_addr; the statics must be set first.
 */
#include "pages.h"

#include <assert.h>

namespace Kado {

qk_addr_t Pages::base_addr;
qk_addr_t Pages::max_addr;
qk_uint32_t *Pages::pages;

qk_uint32_t &Pages::ref_count(void *addr)
{
  assert(qk_addr_t(addr) >= base_addr);
  assert(qk_addr_t(addr) < max_addr);
  return pages[(qk_addr_t(addr) - base_addr) >> 12];
}

}
