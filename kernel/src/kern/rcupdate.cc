/*
 * Runs deferred callbacks after a grace period. An item enters its CPU's next list, moves to the
 * current list with a batch number, and reaches the done list once that batch has completed.
 * Batches run one at a time: each active CPU clears its bit in a shared mask, and the last one
 * completes the batch and starts another if one is wanted. The shared counters change under the
 * state's lock, the per-CPU lists with interrupts disabled.
 */
#include "rcupdate.h"

#include <new>

#include "arm/cpu.h"
#include "cpu_lock.h"
#include "init_prio.h"
#include "panic.h"
#include "proc.h"

DEFINE_PER_CPU Per_cpu<Rcu_data> Rcu::rcu_data;
DEFINE_PER_CPU Per_cpu<Rcu_timeout> Rcu::rcu_timeout;

namespace {

alignas(Rcu_state) unsigned char state_storage[sizeof(Rcu_state)];

void register_rcu()
{
  Rcu::rcu_data.init();
  Rcu::rcu_timeout.init();
}
PER_CPU_REGISTRATION(register_rcu);

// Batch numbers count on across the wrap of the 32-bit word.
[[nodiscard]] Signed32 following(Signed32 batch)
{
  return Signed32(Mword(batch) + 1);
}

}

void Rcu_state::start_batch()
{
  // A batch wanted while another runs stays pending; cpu_quiet calls here again when that one
  // completes.
  if (!_next_pending || _current != _completed)
    return;

  _next_pending = 0;
  // CPUs that read the counter without the lock must see the new batch
  // only after everything queued before it.
  Proc::dmb();
  __atomic_store_n(&_current, following(_current), __ATOMIC_RELAXED);
  Proc::dmb();
  _cpus = _active_cpus;
}

void Rcu_state::cpu_quiet(unsigned cpu)
{
  _cpus &= ~(Mword(1) << cpu);
  if (_cpus)
    return;

  // Must precede start_batch, which does nothing while the two counters differ.
  __atomic_store_n(&_completed, _current, __ATOMIC_RELEASE);
  start_batch();
}

bool Rcu_timeout::expired()
{
  // Does not set _q_passed: unlike do_pending_work, this is no quiescent state.
  return Rcu::process_callbacks(&Rcu::rcu_data.cpu(Cpu::current()), &Rcu::state());
}

Rcu_data::~Rcu_data()
{
  unsigned const caller = Cpu::current();
  if (caller != _cpu)
    Rcu::remove_cpu(this, caller);
}

bool Rcu_data::do_batch()
{
  // The list is detached first, so the walk does not depend on the done list while callbacks run.
  Rcu_item *i = _d.head();
  _d.clear();

  bool reschedule = false;
  Mword count = 0;
  while (i)
    {
      // The callback may release the memory that holds the item.
      Rcu_item *const next = i->_next;
      reschedule |= i->_call(i);
      ++count;
      i = next;
    }
  _len -= count;
  return reschedule;
}

void Rcu::init()
{
  new (state_storage) Rcu_state();
}

Rcu_state &Rcu::state()
{
  return *reinterpret_cast<Rcu_state *>(state_storage);
}

void Rcu::call(Rcu_item *item, Rcu_item::Callback callback)
{
  Proc::Status const s = Proc::cli_save();
  item->_call = callback;
  Rcu_data &d = rcu_data.cpu(Cpu::current());
  d._n.enqueue(item);
  ++d._len;
  Proc::sti_restore(s);
}

void Rcu::cpu_online(unsigned cpu)
{
  Rcu_data &d = rcu_data.cpu(cpu);
  if (!d._idle)
    return;

  d._idle = false;
  Rcu_state &rcu = state();
  Spin_lock_guard<Unsigned8> guard(rcu._lock);
  // Noticing the current batch here keeps the CPU from owing a report for a batch whose mask was
  // taken without it.
  d._q_batch = rcu._current;
  rcu._active_cpus |= Mword(1) << cpu;
}

bool Rcu::pending(unsigned cpu)
{
  Rcu_data const &d = rcu_data.cpu(cpu);
  Rcu_state const &rcu = state();

  if (!d._c.empty())
    {
      if (!batch_before(rcu.completed(), d._batch) || !d._d.empty())
        return true;
    }
  else if (!d._n.empty() || !d._d.empty())
    return true;

  return d._q_batch != rcu.current() || d._pending;
}

bool Rcu::do_pending_work(unsigned cpu)
{
  if (!pending(cpu))
    return false;

  Rcu_data &d = rcu_data.cpu(cpu);
  // If a new batch is noticed during this pass, check_quiescent_state clears the flag again, and a
  // later interrupt has to report.
  d._q_passed = true;
  return process_callbacks(&d, &state());
}

bool Rcu::process_callbacks(Rcu_data *d, Rcu_state *rcu)
{
  assert(cpu_lock.test());

  // Done before the next step, so that an emptied current list can take new items in the same
  // pass.
  if (!d->_c.empty() && !batch_before(rcu->completed(), d->_batch))
    d->_d.append(d->_c);

  if (d->_c.empty() && !d->_n.empty())
    {
      d->_c.append(d->_n);
      // The running batch may have begun before these items were queued, so they wait for the one
      // after it: with current at -299 they get -298, even if -299 is still running.
      d->_batch = following(rcu->current());
      Proc::dmb();
      if (!rcu->next_pending())
        {
          rcu->_lock.lock();
          rcu->_next_pending = 1;
          rcu->start_batch();
          rcu->_lock.unlock();
        }
    }

  check_quiescent_state(d, rcu);

  if (d->_d.empty())
    return false;
  return d->do_batch();
}

void Rcu::check_quiescent_state(Rcu_data *d, Rcu_state *rcu)
{
  assert(cpu_lock.test());

  Signed32 const current = rcu->current();
  if (d->_q_batch != current)
    {
      // A new batch: this CPU owes it a quiescent state from now on.
      d->_q_batch = current;
      d->_q_passed = false;
      d->_pending = true;
      return;
    }

  if (!d->_pending || !d->_q_passed)
    return;

  d->_pending = false;
  rcu->_lock.lock();
  // A report counts only for the batch this CPU noticed, never for a later one.
  if (d->_q_batch == rcu->_current)
    rcu->cpu_quiet(d->_cpu);
  rcu->_lock.unlock();
}

void Rcu::remove_cpu(Rcu_data *d, unsigned to_cpu)
{
  Rcu_state &rcu = state();
  {
    Spin_lock_guard<Unsigned8> guard(rcu._lock);
    // A CPU that is gone passes no quiescent state: no batch may wait for it.
    rcu._active_cpus &= ~(Mword(1) << d->_cpu);
    if (rcu._current != rcu._completed)
      rcu.cpu_quiet(d->_cpu);
  }

  Proc::Status const s = Proc::cli_save();
  Rcu_data &to = rcu_data.cpu(to_cpu);
  // Even done items go to the next list, and so wait for another grace period on the new CPU.
  to._n.append(d->_c);
  to._n.append(d->_n);
  to._n.append(d->_d);
  to._len += d->_len;
  d->_len = 0;
  Proc::sti_restore(s);
}
