#pragma once
// The interface of every kernel console: the serial line, the debugger's
// buffers and the multiplexer that fans kernel output out to all of them.

#include <stddef.h>

#include "types.h"

class Console
{
public:
  // What a console can do (bits 0-1) and what kind it is (bits 2-8).
  enum Attribute : Mword
  {
    Out = 0x1,
    In = 0x2,
    Direct = 0x4,
    Uart = 0x8,
    Ux = 0x10,
    Push = 0x20,
    Gzip = 0x40,
    Buffer = 0x80,
    Kdb = 0x100,
  };

  enum State : Mword
  {
    Inenabled = 0x1,
    Outenabled = 0x2,
    Enabled = Inenabled | Outenabled,
    Fail = 0x200, // failed to start: never enabled, never registered
  };

  explicit Console(Mword state = 0) : _state(state) {}
  Console(Console const &) = delete;
  Console &operator=(Console const &) = delete;

  virtual void set_state(Mword state) { _state = state; }
  // The number of bytes taken, negative on failure.
  virtual int write(char const *, size_t len) { return static_cast<int>(len); }
  // The next character, -1 when there is none.
  virtual int getchar(bool /*blocking*/ = true) { return -1; }
  // 1 a character is waiting, 0 none, -1 unknown.
  virtual int char_avail() const { return -1; }
  virtual Mword get_attributes() const { return 0; }
  virtual ~Console() = default;

  [[nodiscard]] Mword state() const { return _state; }
  [[nodiscard]] bool input_enabled() const { return _state & Inenabled; }
  [[nodiscard]] bool output_enabled() const { return _state & Outenabled; }
  [[nodiscard]] bool failed() const { return _state & Fail; }

  // The name of attribute bit `bit` (2-15), "???" for bits without one.
  [[nodiscard]] static char const *attr_name(unsigned bit);
  // The mode name by attribute bits 0-1.
  [[nodiscard]] static char const *mode_name(Mword attributes);
  // The state name by state bits 0-1 and the failure bit.
  [[nodiscard]] static char const *state_name(Mword state);

protected:
  Mword _state;
};
