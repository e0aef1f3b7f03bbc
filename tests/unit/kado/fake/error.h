/*
 * Exceptions carrying an error code and a text, plus helpers that throw them; a handler for the
 * base class also catches the out-of-memory case.
 */
#pragma once
// Host stand-in of the root task's exceptions.

#include "qk/err.h"

namespace Qk {

class Runtime_error
{
public:
  // Only the pointer is stored, so the text must outlive the exception.
  explicit Runtime_error(int err, char const *extra = "") : _err(err), _extra(extra) {}
  [[nodiscard]] int err_no() const { return _err; }
  [[nodiscard]] char const *extra_str() const { return _extra; }

private:
  int _err;
  char const *_extra;
};

class Out_of_memory : public Runtime_error
{
public:
  explicit Out_of_memory(char const *extra = "") : Runtime_error(-QK_ENOMEM, extra) {}
};

} // namespace Qk

[[noreturn]] inline void throw_out_of_memory() { throw Qk::Out_of_memory(); }
[[noreturn]] inline void throw_runtime_error(int err, char const *text)
{ throw Qk::Runtime_error(err, text); }
