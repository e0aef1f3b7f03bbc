#pragma once
// Hardware break- and watchpoints: the register values the debug unit
// gets, and the description of a debug event.

#include "types.h"

namespace Kmon_bp {

enum : Mword
{
  Enable = 1,
  // Privileged and user mode, all four bytes, unlinked address match.
  Break_control = 0x1e7,
  Watch_priv_user = 0x6,
  Access_load = 1,
  Access_store = 2,
  Access_any = 3,
};

// A watchpoint: the value register holds the doubleword-aligned address,
// the byte-address-select bits the bytes asked for within it.
struct Watch
{
  Mword value;
  Mword control;
};

// Watching len bytes (1-8) at addr; false when they cross a doubleword.
[[nodiscard]] bool watch_encoding(Address addr, unsigned len, Mword access, Watch *w);
// Whether the enabled watchpoint (value, control) covers addr.
[[nodiscard]] bool watch_covers(Mword value, Mword control, Address addr);

// The watch length shown for byte-address-select bits: "len:%d" for the
// masks of 0-7 bytes from bit 0, else the eight bits.
void format_bas(char (&buf)[16], Mword bas);

// DBGDIDR fields.
struct Debug_id
{
  unsigned watchpoints, breakpoints, ctx_cmp, version, variant, revision;
};
[[nodiscard]] constexpr Debug_id debug_id(Mword didr)
{
  return { unsigned((didr >> 28) & 0xf) + 1, unsigned((didr >> 24) & 0xf) + 1,
           unsigned((didr >> 20) & 0xf) + 1, unsigned((didr >> 16) & 0xf),
           unsigned((didr >> 4) & 0xf), unsigned(didr & 0xf) };
}
// The version's name; null for reserved versions (no debug support).
[[nodiscard]] char const *version_name(unsigned version);

}
