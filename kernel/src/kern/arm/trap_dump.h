#pragma once
// The printout of a trap that nothing handled: exception class, registers
// and the kernel code around the trapping pc.

#include "trap_state.h"
#include "types.h"

class Trap_dump
{
public:
  // Reads one word of the kernel image (only asked for words inside it).
  using Read_word = Mword (*)(Address addr);
  // Takes the dump piece by piece, each piece ending in a newline.
  using Put_text = void (*)(void *ctx, char const *text);

  constexpr Trap_dump(Address image_start, Address image_end, Read_word read)
  : _image_start(image_start), _image_end(image_end), _read(read)
  {}

  void print(Trap_state const &ts, Put_text put, void *ctx) const;

  // Name of an exception class (error >> 26); "" for classes without one.
  static char const *class_name(unsigned cls);

private:
  [[nodiscard]] bool word_in_image(Address a) const
  { return a >= _image_start && a < _image_end && _image_end - a >= sizeof(Mword); }

  Address _image_start;
  Address _image_end;
  Read_word _read;
};

// The kernel's dump of a frame on the console.
void dump_exception(Trap_state const *ts);
