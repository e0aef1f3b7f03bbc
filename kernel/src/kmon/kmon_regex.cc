/*
 * Pairs one compiled expression with a flag that tells whether it may be used, so a search without
 * a good pattern simply reports no match.
 */
#include "kmon_regex.h"

void Kmon_regex::clear()
{
  _re.free();
  _valid = false;
}

bool Kmon_regex::compile(char const *pattern)
{
  if (!pattern || !*pattern)
    return true;
  clear();
  _valid = _re.compile(pattern) == Kregex::Ok;
  return _valid;
}

bool Kmon_regex::find(char const *text, char const **start, char const **end)
{
  Kregex::Match m;
  if (!_valid || _re.exec(text, &m) != Kregex::Ok)
    return false;
  if (start)
    *start = text + m.start;
  if (end)
    *end = text + m.end;
  return true;
}
