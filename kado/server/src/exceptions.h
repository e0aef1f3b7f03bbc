#pragma once
// The exceptions that carry error numbers out of a failed request: the
// server loop answers their number, start-up reports them as fatal.

#include "qk/err.h"
#include "qk/msgtag.h"
#include "qk/utcb.h"

namespace Qk {

class BasicOStream;

class Base_exception
{
public:
  virtual ~Base_exception() = default;
};

class Runtime_error : public Base_exception
{
public:
  static constexpr unsigned Extra_max = 79;

  // The extra text is cut to Extra_max characters.
  explicit Runtime_error(long code, char const *extra = "") noexcept;

  [[nodiscard]] long err_no() const noexcept { return _errno; }
  [[nodiscard]] char const *extra_str() const noexcept { return _extra; }
  // The number's text; null when it has none.
  [[nodiscard]] virtual char const *str() const noexcept;

private:
  long _errno;
  char _extra[Extra_max + 1];
};

class Out_of_memory : public Runtime_error
{
public:
  explicit Out_of_memory(char const *extra = "") noexcept : Runtime_error(-QK_ENOMEM, extra) {}
};

class Element_already_exists : public Runtime_error
{
public:
  explicit Element_already_exists(char const *extra = "") noexcept
  : Runtime_error(-QK_EEXIST, extra) {}
};

class Element_not_found : public Runtime_error
{
public:
  explicit Element_not_found(char const *extra = "") noexcept : Runtime_error(-QK_ENOENT, extra) {}
};

class Bounds_error : public Runtime_error
{
public:
  explicit Bounds_error(char const *extra = "") noexcept : Runtime_error(-QK_ERANGE, extra) {}
};

// "Exception: <text>: <extra>: backtrace ...\n"
BasicOStream &operator<<(BasicOStream &s, Runtime_error const &e);

}

// Throws the class that matches the code, with the text.
[[noreturn]] void throw_runtime_error(long code, char const *text = "");
[[noreturn]] void throw_out_of_memory();

// The answer of an invocation as one number: the tag's label, or the error
// number of the IPC error in the UTCB.
[[nodiscard]] long ipc_error(qk_msgtag_t tag, Qk::Utcb const *utcb);
