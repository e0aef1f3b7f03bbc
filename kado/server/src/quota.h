#pragma once
// A byte budget: what one allocator and everything it made may consume.

#include <assert.h>
#include <stddef.h>

namespace Kado {

class Quota
{
public:
  // A limit of 0 sets no bound.
  explicit constexpr Quota(size_t limit) : _limit(limit) {}

  // Charges s bytes; false (and nothing charged) beyond the limit.
  [[nodiscard]] bool alloc(size_t s)
  {
    if (_limit && (s > _limit || _used > _limit - s))
      return false;
    _used += s;
    return true;
  }

  void free(size_t s)
  {
    assert(s <= _used);
    _used -= s;
  }

  // A child budget whose limit this one was charged with goes away: what the
  // child still uses stays charged here instead of its whole limit.
  void reparent(Quota const &child)
  {
    free(child._limit);
    _used += child._used;
  }

  [[nodiscard]] size_t limit() const { return _limit; }
  [[nodiscard]] size_t used() const { return _used; }

private:
  size_t _limit;
  size_t _used = 0;
};

}
