#pragma once
// One compiled filter expression of the debugger.

#include "kregex.h"

class Kmon_regex
{
public:
  Kmon_regex() = default;
  Kmon_regex(Kmon_regex const &) = delete;
  Kmon_regex &operator=(Kmon_regex const &) = delete;
  ~Kmon_regex() { clear(); }

  void clear();
  // A null or empty pattern keeps what is held and succeeds; otherwise
  // false when the pattern does not compile (nothing is held then).
  [[nodiscard]] bool compile(char const *pattern);
  // Whether text matches; the match's ends go to the non-null arguments.
  [[nodiscard]] bool find(char const *text, char const **start, char const **end);
  [[nodiscard]] bool valid() const { return _valid; }

private:
  Kregex _re;
  bool _valid = false;
};
