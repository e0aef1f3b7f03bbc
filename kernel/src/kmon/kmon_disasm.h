#pragma once
// The disassembly view "u": ARM or Thumb instructions at an address of an
// address space, one per line, scrollable.

#include <stddef.h>

#include "kmon_disasm_window.h"
#include "kmon_mem.h"
#include "types.h"

// One instruction's text into buf: its length in bytes; 4 when the bytes
// do not decode or the decoder is unavailable; -1 when addr cannot be read.
int disasm_one_insn(char *buf, size_t size, Kmon::Space space, Address addr, int extra,
                    bool thumb, Kmon_disasm_window::Read_fn read,
                    Kmon_disasm_window::Invalid_fn invalid);

class Kmon_disasm
{
public:
  // One instruction at pos; pos advances by its length, or by one byte
  // when the memory cannot be read (false).
  [[nodiscard]] static bool disasm_line(char *buf, size_t size, Kmon::Position &pos);
  // width > 0: the text left-aligned in width; width < 0: at most -width
  // characters, the rest of the screen line cleared.
  static bool print_line(int width, Kmon::Position &pos);
  // 0: leave the view (and any calling view); 2: back to the calling view.
  [[nodiscard]] static int show(Kmon::Space space, Address addr, int level);

  static bool thumb;

private:
  static bool _extra;
};
