#pragma once
// An input-only console into which the debugger pushes keys; the kernel
// console reads them as if typed. Command sequences run through it.

#include "console.h"

class Push_console final : public Console
{
public:
  static constexpr unsigned Ring_size = 256;

  Push_console() : Console(Enabled) {}

  // Drops c when the ring is full (it holds Ring_size - 1 keys).
  void push(char c);
  void flush() { _rd = _wr = 0; }

  int write(char const *, size_t len) override { return static_cast<int>(len); }
  // A pushed '_' reads as carriage return.
  int getchar(bool blocking = true) override;
  int char_avail() const override { return _rd != _wr; }
  Mword get_attributes() const override { return In | Push; }

  // The one push console, built on first use.
  static Push_console &instance();

private:
  unsigned char _ring[Ring_size] = {};
  unsigned _wr = 0;
  unsigned _rd = 0;
};
