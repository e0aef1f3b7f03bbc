/*
 * Keeps each CPU's timeouts in lists sorted by wake-up time. set() files a timeout by its time
 * slot, and do_timeouts() visits the slots passed since its last walk and calls expired() on what
 * is due. Nothing here locks, so a queue is touched on its own CPU with IRQs masked.
 */
#include "timeout.h"

#include "init_prio.h"
#include "kernel_exit.h"
#include "kip_clock.h"
#include "panic.h"

DEFINE_PER_CPU Per_cpu<Timeout_q> Timeout_q::timeout_q;

namespace {

void register_timeout_q()
{
  Timeout_q::timeout_q.init();
}
PER_CPU_REGISTRATION(register_timeout_q);

}

Timeout::~Timeout()
{
  if (is_set())
    unlink();
}

bool Timeout::expired()
{
  if (kernel_debugger_entry)
    kernel_debugger_entry("Wakeup List Terminator reached");
  return false;
}

void Timeout::set(Unsigned64 wakeup, unsigned cpu)
{
  assert(!is_set());
  _wakeup = wakeup;
  _flags &= ~Fired;
  Timeout_q::timeout_q.cpu(cpu).enqueue(this);
}

void Timeout::reset()
{
  if (is_set())
    unlink();
}

void Timeout::unlink()
{
  *_pprev = _next;
  if (_next)
    _next->_pprev = _pprev;
  _pprev = nullptr;
}

void Timeout_q::enqueue(Timeout *t)
{
  // A wake-up time before the last walk goes to that walk's list, which the
  // next walk takes first: it fires at the next tick rather than when the
  // walk comes round to its own slot's list.
  Unsigned64 const filed = t->_wakeup < _last_walk ? _last_walk : t->_wakeup;
  Timeout **link = &_heads[list_index(filed)];
  while (*link && (*link)->_wakeup < t->_wakeup)
    link = &(*link)->_next;

  t->_next = *link;
  t->_pprev = link;
  if (*link)
    (*link)->_pprev = &t->_next;
  *link = t;
}

bool Timeout_q::expire_list(unsigned i, Unsigned64 now)
{
  bool reschedule = false;
  while (Timeout *t = _heads[i])
    {
      // A later lap can share the list: wake-up 40000 is slot 9, in list 1 like slot 1, and stays
      // until its time.
      if (t->_wakeup > now)
        break;
      // Unlinked before expired() runs, which may therefore call set() again.
      t->unlink();
      t->_flags |= Timeout::Fired;
      reschedule |= t->expired();
    }
  return reschedule;
}

bool Timeout_q::do_timeouts()
{
  Unsigned64 const now = Kip_clock::now();
  Unsigned64 const old = _last_walk;
  // Moved before the walk, so that an overdue timeout set by expired() is filed where the next
  // walk starts.
  _last_walk = now;

  Mword const old_slot = Mword(old >> Slot_shift);
  Mword const passed = Mword(now >> Slot_shift) - old_slot;

  bool reschedule = false;
  // From 4000 to 9000 two slots pass and lists 0, 1 and 2 are walked; the old slot may still hold
  // timeouts that were not due last time.
  if (passed < Num_lists)
    for (Mword s = 0; s <= passed; ++s)
      reschedule |= expire_list((old_slot + s) & (Num_lists - 1), now);
  else
    for (unsigned i = 0; i < Num_lists; ++i)
      reschedule |= expire_list(i, now);
  return reschedule;
}
