#pragma once
// The typed arguments of a factory request: a word {type in bits 0-6,
// length in bytes in bits 16-31}, then the value padded to whole words.

#include <stddef.h>
#include <stdint.h>

#include "server_object.h"

namespace Kado {

class Factory_args
{
public:
  enum Type : unsigned { None = 0, Integer = 1, String = 2, Fpage = 3 };

  struct Arg
  {
    Type type;
    unsigned len;
    uint32_t const *value;

    [[nodiscard]] bool is_int() const { return type == Integer && (len == 4 || len == 8); }
    [[nodiscard]] long long as_int() const;
  };

  explicit Factory_args(Request &r) : _r(r) {}

  // The next argument; type None when the list has ended. One longer than
  // the message throws -1001.
  [[nodiscard]] Arg next();

  // The next argument as an integer: the default when the list has ended,
  // -22 thrown for another type, or when it is required.
  [[nodiscard]] long long integer(long long dflt);
  [[nodiscard]] long long required_integer();

private:
  Request &_r;
  bool _ended = false;
};

}
