#pragma once
// The disassembly view "u": machine code of the kernel's address space as
// ARM or Thumb instructions, one per line, through the disassembler
// library with the debugger's own heap.

#include <stddef.h>

#include "types.h"

// One instruction at addr into buf: its length in bytes, 4 when it could
// not be decoded (or the disassembler is not there), -1 when the memory
// cannot be read.
int disasm_one_insn(char *buf, size_t size, Address addr, bool thumb);

class Kmon_disasm
{
public:
  // One line at *addr, advancing it (by 1 when unreadable); false when
  // the memory cannot be read.
  static bool disasm_line(char *buf, size_t size, Address *addr);
  // Prints it left-aligned in width, or (width < 0) cut to -width and the
  // rest of the line cleared.
  static bool print_line(int width, Address *addr);
  // The view at addr: 0 leaves it (and any view below), 2 goes back.
  static int show(Address addr, int level);

  static bool thumb;
};
