#pragma once
// A cross-CPU request: queued to a target context and executed on the
// target's home CPU, then (unless its function says otherwise) sent back
// to the requester, the context whose 4 KiB block holds the record.

#include "spin_list.h"
#include "types.h"

class Context;

struct Drq
{
  // Result bits of a request function.
  enum Result : unsigned
  {
    Need_resched = 1,  // the executing CPU reschedules
    No_answer = 2,     // the request does not go back to its requester
  };

  enum Wait_mode : unsigned
  {
    No_wait = 0,
    Wait = 1,
  };

  using Request_func = unsigned(Drq *drq, Context *target, Mword arg);

  [[nodiscard]] bool queued() const { return link.queued(); }
  [[nodiscard]] static Drq *of(Spin_list_item *i) { return reinterpret_cast<Drq *>(i); }

  // First, so that a queue item is the record.
  Spin_list_item link;
  Request_func *func = nullptr;
  Mword arg = 0;
};

// The request that a CPU's kernel thread runs on behalf of another
// context, its source.
struct Kernel_drq : Drq
{
  Context *src = nullptr;
};
