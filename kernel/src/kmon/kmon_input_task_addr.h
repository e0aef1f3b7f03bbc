#pragma once
// The address input that the memory commands share: an address of the
// current space, "p" for physical memory, or "t" with a task first.

#include "kmon_mem.h"
#include "types.h"

class Kobject;

class Kmon_input_task_addr
{
public:
  // Where a command starts the input (format "%C", or " addr=%C").
  [[nodiscard]] static constexpr void *first_char() { return &_first; }

  // Whether args is one of the input's own fields.
  [[nodiscard]] static bool owns(void const *args)
  { return args == &_first || args == &_second || args == &_task || args == &_address; }

  // Called by the command's action whenever the parser has finished a
  // format: the next format and buffer, or the end (a Kmon_module result).
  [[nodiscard]] static int read_input(void *&args, char const *&fmt, int &pending);

  // The raw space: 0 is physical memory here.
  [[nodiscard]] static Kmon::Space space() { return _space; }
  [[nodiscard]] static Address address() { return _address; }
  // {space, address} with 0 the kernel's space and 1 physical memory.
  [[nodiscard]] static Kmon::Position get();

private:
  static int read_char(char c, void *&args, char const *&fmt, int &pending);

  static Kmon::Space _space;
  static Address _address;
  static Kobject *_task;
  static char _first;
  static char _second;
};
