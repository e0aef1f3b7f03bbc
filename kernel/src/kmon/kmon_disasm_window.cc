/*
 * Reads the window in at most two steps split at the page boundary, so an unreadable following
 * page costs only its own bytes.
 */
#include "kmon_disasm_window.h"

#include "kstring.h"

bool Kmon_disasm_window::read(Kmon::Space space, Address addr, unsigned char (&out)[Size],
                              Read_fn read, Invalid_fn invalid)
{
  if (invalid(space, addr))
    return false;
  // At page offset 0xffa six bytes remain, so first is 6.
  Address const to_page_end = Page_size - (addr & (Page_size - 1));
  size_t const first = to_page_end < Size ? size_t(to_page_end) : Size;
  if (read(space, addr, out, first) < 0)
    return false;
  if (first < Size)
    {
      Address const next = addr + first;
      if (invalid(space, next) || read(space, next, out + first, Size - first) < 0)
        memset(out + first, 0, Size - first);
    }
  return true;
}
