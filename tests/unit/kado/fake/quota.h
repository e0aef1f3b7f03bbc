#pragma once
// Host stand-in of the byte quota.

#include <assert.h>
#include <stddef.h>

namespace Kado {

class Quota
{
public:
  explicit Quota(size_t limit = 0) : _limit(limit) {}

  // false when the charge would exceed a non-zero limit.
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
  [[nodiscard]] size_t limit() const { return _limit; }
  [[nodiscard]] size_t used() const { return _used; }

private:
  size_t _limit;
  size_t _used = 0;
};

// The quota-charged small-object allocator of an allocator object.
class Q_alloc
{
public:
  explicit Q_alloc(size_t limit = 0) : quota(limit) {}
  [[nodiscard]] void *alloc(size_t size, size_t align);
  void free(void *block);

  Quota quota;
  size_t live = 0;
};

} // namespace Kado
