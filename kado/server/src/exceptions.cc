/*
 * Builds the exceptions from error numbers, prints them, and reduces an IPC answer to one such
 * number.
 */
#include "exceptions.h"

#include "error_text.h"
#include "iostream.h"

namespace Qk {

Runtime_error::Runtime_error(long code, char const *extra) noexcept : _errno(code)
{
  unsigned i = 0;
  // Stops at 79 characters at most, which leaves the last of the 80 bytes for the terminator; a
  // null extra gives an empty text.
  for (; extra && extra[i] && i < Extra_max; ++i)
    _extra[i] = extra[i];
  _extra[i] = 0;
}

char const *Runtime_error::str() const noexcept
{ return error_text(_errno); }

BasicOStream &operator<<(BasicOStream &s, Runtime_error const &e)
{
  return s << "Exception: " << e.str() << ": " << e.extra_str() << ": " << "backtrace ...\n";
}

}

void throw_runtime_error(long code, char const *text)
{
  // The subclasses set these same numbers themselves, so err_no() answers the code passed in,
  // whichever class is thrown.
  switch (code)
    {
    case -Qk::QK_ENOENT: throw Qk::Element_not_found(text);
    case -Qk::QK_ENOMEM: throw Qk::Out_of_memory(text);
    case -Qk::QK_EEXIST: throw Qk::Element_already_exists(text);
    case -Qk::QK_ERANGE: throw Qk::Bounds_error(text);
    default: throw Qk::Runtime_error(code, text);
    }
}

void throw_out_of_memory()
{ throw Qk::Out_of_memory(); }

long ipc_error(qk_msgtag_t tag, Qk::Utcb const *utcb)
{
  if (tag.has_error())
    return Qk::ipc_error_number(utcb->error & Qk::Ipc_error_mask);
  return tag.label();
}
