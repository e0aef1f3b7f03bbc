/*
 * Fixed-priority ready queue with one ring of contexts per priority. A bitmap of non-empty rings
 * and a summary of its non-zero words give the highest priority without a search.
 * set_current_sched arms the timeslice timeout for the chosen context, and its expiry refills the
 * quantum and rotates the ring.
 */
#include "ready_queue.h"

#include "context.h"
#include "init_prio.h"
#include "kip_clock.h"

DEFINE_PER_CPU Ready_queue_per_cpu Sched_context::rq;

namespace {

void register_ready_queue()
{
  Sched_context::rq.init();
}
PER_CPU_REGISTRATION(register_ready_queue);

}

Ready_queue_fp &Ready_queue_per_cpu::current()
{
  return cpu(current_cpu());
}

bool Timeslice_timeout::expired()
{
  return _q->timeslice_expired();
}

void Ready_queue_fp::link(Sched_context *s, bool as_head)
{
  unsigned const p = s->prio();
  if (p > _highest)
    _highest = p;

  Sched_context *&head = _heads[p];
  if (!head)
    {
      s->_next = s->_prev = s;
      head = s;
      _bitmap[p / 32] |= 1u << (p % 32);
      _summary |= 1u << (p / 32);
      return;
    }

  // In front of the head is the end of the round.
  s->_next = head;
  s->_prev = head->_prev;
  head->_prev->_next = s;
  head->_prev = s;
  if (as_head)
    head = s;
}

void Ready_queue_fp::enqueue(Sched_context *s)
{
  if (!s->queued())
    link(s, true);
}

void Ready_queue_fp::enqueue_tail(Sched_context *s)
{
  if (!s->queued())
    link(s, false);
}

void Ready_queue_fp::dequeue(Sched_context *s)
{
  if (!s->queued())
    return;

  unsigned const p = s->prio();
  // The last context of its priority: both bitmap levels and the highest priority must follow.
  if (s->_next == s)
    {
      _heads[p] = nullptr;
      _bitmap[p / 32] &= ~(1u << (p % 32));
      if (!_bitmap[p / 32])
        _summary &= ~(1u << (p / 32));
      if (_summary)
        {
          // If priority 40 is the highest left, w is 1 and bit 8 is the top bit of that word: 32 +
          // 31 - 23 = 40.
          unsigned const w = 31 - __builtin_clz(_summary);
          _highest = 32 * w + 31 - __builtin_clz(_bitmap[w]);
        }
      else
        _highest = 0;
    }
  else
    {
      s->_prev->_next = s->_next;
      s->_next->_prev = s->_prev;
      if (_heads[p] == s)
        _heads[p] = s->_next;
    }
  s->_next = nullptr;
}

void Ready_queue_fp::set_current_sched(Sched_context *s)
{
  Unsigned64 const now = Kip_clock::now();
  if (_current)
    {
      // Read before the reset below. An end at 1000 with now at 700 leaves 300; an end already
      // reached gives a full quantum.
      Unsigned64 const end = _timeslice.wakeup();
      _current->set_left(end > now ? end - now : _current->quantum());
    }
  _timeslice.reset();
  _timeslice.set(now + s->left(), _cpu);
  _current = s;
}

bool Ready_queue_fp::timeslice_expired()
{
  Sched_context *c = _current;
  if (!c)
    return true;

  c->set_left(c->quantum());
  // Moving the head past c puts c at the end of the round without relinking.
  if (c->queued())
    _heads[c->prio()] = c->_next;
  else
    enqueue(c);
  // The next set_current_sched then leaves the refilled time alone.
  _current = nullptr;
  return true;
}
