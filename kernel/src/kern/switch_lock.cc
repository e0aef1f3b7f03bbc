/*
 * A lock whose word holds the owner's address plus a bit that marks the lock invalid. A context
 * that finds it taken helps instead of queueing: help() switches to the owner, and lock() retries
 * until its compare-and-swap succeeds. clear() releases the lock and switches back to a waiting
 * helper, and wait_free() sees the last owner out of an invalidated lock.
 */
#include "switch_lock.h"

#include "context.h"
#include "panic.h"
#include "proc.h"

void Switch_lock::help(Context *o, Address w)
{
  Context *owner = reinterpret_cast<Context *>(w & ~Invalid_bit);
  switch (o->switch_exec_helping(owner, this, owner))
    {
    case Context::Switch_refused:
      // The owner runs elsewhere, is blocked or let the lock go: let
      // interrupts in, and go home when we are a helped owner ourselves.
      Context::interrupt_window();
      if (o->home_cpu() != current_cpu())
        o->schedule();
      break;
    case Context::Switch_resched:
      o->schedule();
      break;
    case Context::Switch_ok:
      break;
    }
}

Switch_lock::Status Switch_lock::lock()
{
  Proc::Status s = Proc::cli_save();
  Context *o = current();

  Address w = word();
  if (w & Invalid_bit)
    {
      Proc::sti_restore(s);
      return Invalid;
    }
  // Nothing is counted for a nested call, so only the caller that got Locked may call clear().
  if (w == reinterpret_cast<Address>(o))
    {
      Proc::sti_restore(s);
      return Already_held;
    }

  for (;;)
    {
      // Read afresh each round, because help() can let others run that release, take or invalidate
      // the lock.
      while ((w = word()))
        {
          if (w & Invalid_bit)
            {
              Proc::sti_restore(s);
              return Invalid;
            }
          help(o, w);
        }

      bool const first = !o->lock_cnt();
      if (first)
        {
          // The first lock is taken at home; a helper that is about to run
          // us lets go in a moment.
          assert(current_cpu() == o->home_cpu());
          // Set before the lock is taken, so an owner is never seen without it; a lost race below
          // undoes it.
          while (!o->cas_running_under_lock(Context::Not_under_lock, Context::Running_under_lock))
            Proc::pause();
        }
      else
        assert(o->_running_under_lock);

      // Zero also rules out the invalid bit, so an invalidated lock cannot be won; the next round
      // returns Invalid.
      Address expected = 0;
      if (__atomic_compare_exchange_n(&_lock_owner, &expected, reinterpret_cast<Address>(o), false,
                                      __ATOMIC_ACQUIRE, __ATOMIC_RELAXED))
        {
          o->inc_lock_cnt();
          Proc::sti_restore(s);
          return Locked;
        }
      if (first)
        o->set_running_under_lock(Context::Not_under_lock);
    }
}

void Switch_lock::release(Context *o)
{
  // Clears the owner but keeps the invalid bit.
  __atomic_fetch_and(&_lock_owner, Invalid_bit, __ATOMIC_RELEASE);
  o->dec_lock_cnt();
  // Away from home the mark stays, and clear() drops it once schedule() has brought the context
  // back.
  if (!o->lock_cnt() && o->home_cpu() == current_cpu())
    o->set_running_under_lock(Context::Not_under_lock);
}

void Switch_lock::clear()
{
  Proc::Status s = Proc::cli_save();
  struct { Context *owner; } const c = { owner() };
  assert(current() == c.owner);
  Context *o = c.owner;
  release(o);

  bool go_home = o->lock_cnt() == 0 && o->home_cpu() != current_cpu();
  Context *h = o->helper();
  if (h != o)
    go_home = h->home_cpu() != current_cpu()
              || o->switch_exec_locked(h, Context::Ignore_helping) != Context::Switch_ok
              || (o->lock_cnt() == 0 && o->home_cpu() != current_cpu());

  if (go_home)
    {
      o->schedule();
      if (o->home_cpu() == current_cpu() && !o->lock_cnt()
          && o->running_under_lock() == Context::Running_under_lock)
        o->set_running_under_lock(Context::Not_under_lock);
    }
  Proc::sti_restore(s);
}

void Switch_lock::wait_free()
{
  Proc::Status s = Proc::cli_save();
  // An invalid lock gains no new owner, so the wait below is only for the present one.
  assert(!valid());
  Context *o = current();

  if (owner() == o)
    release(o);
  else
    while (Address w = word() & ~Invalid_bit)
      help(o, w);

  Proc::sti_restore(s);
}
