#pragma once
// Host stand-in of the debug channels: every enabled line lands in a buffer
// that tests read.

#include <stdint.h>

#include <string>

namespace Kado {

struct Dbg
{
  uint32_t mask;
  char const *component;
  char const *subsystem;

  void printf(char const *fmt, ...) const __attribute__((format(printf, 2, 3)));
  void print_raw(char const *fmt, ...) const __attribute__((format(printf, 2, 3)));

  enum : uint32_t { Info = 1, Warn = 2, Boot = 4, Server = 0x10, Fs = 0x200, Ns = 0x400 };

  static uint32_t level;
  static std::string out;
};

} // namespace Kado
