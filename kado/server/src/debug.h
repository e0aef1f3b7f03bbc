#pragma once
// Debug and error channels: a debug line is printed when its channel's mask
// meets the debug mask; error lines always are.

namespace Kado {

// 1 until main sets the default, replaced by "--debug=".
extern unsigned long debug_mask;

struct Dbg
{
  enum : unsigned long
  {
    Info = 1,
    Warn = 2,
    Boot = 4,
    Server = 0x10,
    Exceptions = 0x20,
    Loader = 0x80,
    Bootfs = 0x200,
    Name_space = 0x400,
    All = 0xffffffff,
  };

  unsigned long mask;
  char const *component;
  char const *subsystem = nullptr;

  [[nodiscard]] bool enabled() const { return mask & debug_mask; }
  // "component: " or "component[subsystem]: ", then the text.
  void printf(char const *format, ...) const __attribute__((format(printf, 2, 3)));
  // The text alone.
  void print_raw(char const *format, ...) const __attribute__((format(printf, 2, 3)));
};

struct Err
{
  enum Level : unsigned { Normal = 0, Fatal = 1 };

  Level level;
  char const *component;

  // "component: ERROR: " or "component: FATAL: ", then the text.
  void printf(char const *format, ...) const __attribute__((format(printf, 2, 3)));
};

// The root task's own channels.
extern Dbg const info;
extern Dbg const warn;
extern Dbg const boot;
extern Dbg const server;
extern Dbg const exceptions;
extern Err const fatal;

}
