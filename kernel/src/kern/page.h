#pragma once
// The attributes of a page mapping: what a page-table lookup reports and
// an insertion takes.

#include "types.h"

namespace Page {

// Access rights.
enum Rights : Unsigned8
{
  X = 1,   // executable
  W = 2,   // writable
  R = 4,   // readable
  U = 8,   // accessible from user mode
  RX = R | X,
  RW = R | W,
  RWX = R | W | X,
  UR = U | R,
  URX = U | RX,
  URW = U | RW,
  URWX = U | RWX,
};

// Memory types.
enum Type : Unsigned8
{
  Uncached = 0x00,  // device memory, strongly ordered
  Cached = 0x20,    // normal memory, write-back
  Buffered = 0x40,  // normal memory, not cached
};

struct Attr
{
  Unsigned8 rights = 0;
  Unsigned8 type = Cached;
  // 1: valid in every address space, not tagged with an ASID.
  Unsigned8 global = 0;

  constexpr bool operator==(Attr const &) const = default;
};

} // namespace Page
