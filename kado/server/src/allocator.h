#pragma once
// The root task's factory: makes dataspaces, name spaces, region maps and
// further allocators, all out of its own quota-charged container.

#include <stddef.h>
#include <stdint.h>

#include "malloc.h"
#include "server_object.h"

namespace Kado {

class Allocator : public Server_object, public Q_object
{
public:
  static constexpr long Proto_debug = -32768;

  // A child: its limit is already charged to the parent's quota.
  explicit Allocator(size_t limit, unsigned long sched_prio_limit = 0)
  : _qalloc(limit), _sched_prio_limit(sched_prio_limit) {}
  ~Allocator() override;

  // The root allocator, made on first use and listed at the pool's head.
  [[nodiscard]] static Allocator &root();

  [[nodiscard]] Qk::Type_info const &interface() const override { return Qk::factory_type; }

  // A dataspace of `size` bytes (negative: all but that many, contiguous
  // kinds only); flags bits 0-1 ask for a contiguous one, bit 2 for 2 MiB
  // pages. Throws on failure.
  [[nodiscard]] Server_object *create_dataspace(long long size, unsigned long flags, unsigned align);

protected:
  [[nodiscard]] long op_dispatch(Request &r) override;

private:
  [[nodiscard]] long create(Request &r);
  [[nodiscard]] long debug();
  // Lists, registers and answers a freshly made object; deletes it when that
  // fails.
  [[nodiscard]] long serve_new(Server_object *o, Request &r);

  Q_alloc _qalloc;
  unsigned long _sched_prio_limit;
};

}
