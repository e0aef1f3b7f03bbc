#pragma once
// The virtual keyboard: a ring of typed bytes that the serial-escape code
// fills from the kernel console and the log object reads. Special keys go
// back into the ring as the VT100 sequences they came as.

#include "types.h"

class Irq_base;

class Vkey
{
public:
  enum Echo : Unsigned8
  {
    Echo_none = 0,
    Echo_typed = 1,
    Echo_crnl = 2,    // a carriage return is echoed as newline
  };

  static constexpr unsigned Ring_size = 256;

  // The slot of the IRQ object that typed input into an empty ring fires.
  static void set_irq(Irq_base *const *slot) { _irq = slot; }
  [[nodiscard]] static Irq_base *const *irq_slot() { return _irq; }
  static void set_echo(Echo mode) { _echo = mode; }

  // The oldest byte, or -1 when the ring is empty.
  [[nodiscard]] static int peek();
  // Drops the oldest byte; nothing when the ring is empty.
  static void consume();

  // Moves the keys waiting on the kernel console into the ring: 0 when the
  // escape key was read, else 1. Called with interrupts disabled on CPU 0.
  [[nodiscard]] static int poll();

private:
  // Appends b (dropped when the ring is full) and echoes it; whether the
  // ring was empty before and b went in.
  static bool add(Unsigned8 b);
  static bool add(char const *s);
  static bool add_key(int key);

  static Irq_base *const *_irq;
  static Echo _echo;
  static Unsigned8 _wr;
  static Unsigned8 _rd;
  static Unsigned8 _ring[Ring_size];
};
