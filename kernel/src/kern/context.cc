#include "context.h"

#include "arm/cpu.h"
#include "cpu_lock.h"
#include "init_prio.h"
#include "mem_space.h"
#include "panic.h"
#include "proc.h"
#include "ready_queue.h"
#include "switch_lock.h"

DEFINE_PER_CPU Per_cpu<Context *> Context::_kernel_context;

namespace {

void register_kernel_context()
{
  Context::init_per_cpu();
}
PER_CPU_REGISTRATION(register_kernel_context);

}

Context::Context()
: _kernel_sp(reinterpret_cast<Mword *>(reinterpret_cast<Address>(this) + Size) - Return_frame_words),
  _helper(this),
  _sched(&_sched_context)
{}

Context::Switch_result Context::switch_exec_locked(Context *t, Helping_mode mode)
{
  assert(t);
  assert(current() != t);
  assert(current() == this);
  assert(cpu_lock.test());

  if (t->lock_cnt() || t->running_under_lock())
    {
      bool const claimed = !t->running_under_lock()
                           && t->cas_running_under_lock(Not_under_lock, Running_under_lock);
      if (!claimed)
        {
          // It runs elsewhere or a helper is about to run it: leave it to
          // the scheduler.
          Sched_context::rq.current().enqueue(t->sched());
          return Switch_refused;
        }
      if (!t->lock_cnt())
        t->set_running_under_lock(Not_under_lock);
    }

  if (mode == Not_helping)
    t->_helper = t;

  if (!(t->state(false) & Thread_ready_mask))
    {
      assert(state(false) & Thread_ready_mask);
      // Drop the claim of a lock owner that is not switched to, or no one
      // could ever run it again.
      (void)t->cas_running_under_lock(Running_under_lock, Not_under_lock);
      return Switch_refused;
    }

  return do_switch(t);
}

Context::Switch_result Context::switch_exec_helping(Context *owner, Switch_lock const *lock,
                                                    Context const *expected)
{
  assert(owner);
  assert(current() != owner);
  assert(current() == this);
  assert(cpu_lock.test());

  if (owner->running_under_lock()
      || !owner->cas_running_under_lock(Not_under_lock, Claimed_by_helper))
    return Switch_refused;

  if (!owner->lock_cnt() || lock->owner() != expected)
    {
      owner->set_running_under_lock(Not_under_lock);
      return Switch_refused;
    }

  if (!(owner->state(false) & Thread_ready_mask))
    {
      owner->set_running_under_lock(Not_under_lock);
      return Switch_refused;
    }

  owner->set_running_under_lock(Running_under_lock);
  owner->_helper = this;
  return do_switch(owner);
}

void Context::leave_cpu_to(Context *t)
{
  assert(t->_kernel_sp);

  // Partners in IPC switch back and forth while both stay queued.
  if (home_cpu() == cpu() && (state(false) & Thread_ready_mask) && sched()->left()
      && !sched()->queued())
    Sched_context::rq.current().enqueue(sched());

  t->_cpu = _cpu;
}

Context::Switch_result Context::do_switch(Context *t)
{
  leave_cpu_to(t);
  switch_cpu(t);

  if (home_cpu() != current_cpu())
    return Switch_ok;
  return handle_drq() ? Switch_resched : Switch_ok;
}

void Context::switch_exec_resume(Context *t, void (*entry)())
{
  // The caller has seen to the rest of switch_exec_locked's checks.
  assert(current() == this);

  t->_helper = t;
  leave_cpu_to(t);
  // What t's handle_drq would see to on its resumption. A request queued
  // after this look comes with its own wake-up.
  constexpr Mword Resume_work = Thread_finish_migration | Thread_need_resched | Thread_drq_ready;
  if (t->home_cpu() != cpu() || (t->state(false) & Resume_work) || !t->_drq_q.empty()
      || !t->resumes_at(entry))
    switch_cpu_resume(t);
  switch_cpu_direct(t);
}

void Context::switch_space(Context *prev)
{
  // The atomic step only when there is something to reset.
  if (prev->running_under_lock() == Running_under_lock)
    (void)prev->cas_running_under_lock(Running_under_lock, Not_under_lock);

  Mem_space *s = effective_space();
  if (s == prev->effective_space())
    return;
  s->make_current(cpu(), Cpu::online_mask());
}

bool Context::handle_drq()
{
  bool resched = false;
  Mword const st = state();
  if (st & (Thread_finish_migration | Thread_need_resched))
    {
      state_del(Thread_finish_migration | Thread_need_resched);
      if (st & Thread_finish_migration)
        finish_migration();
      resched = st & Thread_need_resched;
    }

  // A request queued after this look comes with its own wake-up, as one
  // queued just after the drain would.
  if (!_drq_q.empty() && drain_drq_queue())
    resched = true;

  if (state() & Thread_drq_ready)
    state_del(Thread_drq_ready);
  return resched || !(state() & Thread_ready);
}

void Context::activate()
{
  Proc::Status s = Proc::cli_save();
  if (home_cpu() != current_cpu())
    {
      xcpu_state_change(~Mword(0), Thread_ready);
      Proc::sti_restore(s);
      return;
    }

  // Mostly the waker made it ready already.
  if (!(state() & Thread_ready))
    state_add(Thread_ready);

  if (takes_cpu())
    {
      Context *const r = current();
      if (r->switch_exec_locked(this, Not_helping) == Switch_resched)
        r->schedule();
    }
  Proc::sti_restore(s);
}

bool Context::takes_cpu()
{
  Context *const r = current();
  Ready_queue_fp &q = Sched_context::rq.current();
  Sched_context *const cs = q.current_sched();
  unsigned const prio = sched()->prio();
  bool const keep_running = r == this
                            || (cs && cs != sched() && cs->prio() > prio)
                            || (r->sched() && r->sched()->prio() > prio);
  if (keep_running)
    {
      q.enqueue(sched());
      return false;
    }
  if (cs != sched())
    q.set_current_sched(sched());
  return true;
}

bool Context::schedule_window(Ready_queue_fp &q)
{
  unsigned const cpu = current_cpu();
  q.schedule_in_progress = this;
  interrupt_window();
  q.schedule_in_progress = nullptr;
  // A move of this context asked for during the window happens now.
  if (migration() && home_cpu() == cpu)
    (void)migrate_running();
  return current_cpu() == cpu;
}

void Context::schedule()
{
  assert(current() == this);
  Proc::Status s = Proc::cli_save();
  assert(!Sched_context::rq.current().schedule_in_progress);

  _helper = this;

  if (home_cpu() != current_cpu())
    {
      // A helped lock owner: the kernel context of this CPU schedules here
      // once we have gone home.
      Context *k = kernel_context(current_cpu());
      k->state_add(Thread_need_resched);
      if (switch_exec_locked(k, Ignore_helping) == Switch_refused)
        assert(false);
      if (home_cpu() != current_cpu())
        {
          Proc::sti_restore(s);
          return;
        }
    }

  if ((state() & Thread_ready_mask) && sched()->left())
    Sched_context::rq.current().enqueue(sched());

  for (;;)
    {
      Ready_queue_fp &q = Sched_context::rq.current();
      Context *next_to_run = of(q.next_to_run());
      assert(next_to_run);

      if (!(next_to_run->state(false) & Thread_ready_mask))
        {
          // Blocked contexts leave the queue lazily, here.
          q.dequeue(next_to_run->sched());
          if (!schedule_window(q))
            break;
          continue;
        }

      if (q.current_sched() != next_to_run->sched())
        q.set_current_sched(next_to_run->sched());

      if (next_to_run == this)
        {
          if (home_cpu() == current_cpu() && handle_drq())
            continue;
          break;
        }

      unsigned const cpu = current_cpu();
      Switch_result const r = switch_exec_locked(next_to_run, Not_helping);
      if (r == Switch_ok)
        break;
      if (r == Switch_resched)
        {
          if (current_cpu() != cpu)
            break;
          continue;
        }
      if (!schedule_window(q))
        break;
    }
  Proc::sti_restore(s);
}

void Context::switch_sched(Sched_context *next, Ready_queue_fp *q)
{
  q->dequeue(sched());
  if (q->current_sched() == sched())
    q->invalidate_current();
  q->enqueue_tail(next);
  set_sched(next);
}

bool Context::rcu_unblock(Rcu_item *item)
{
  Context *c = of(item);
  // Moved while it waited: its new CPU alone touches its ready queue.
  if (c->home_cpu() != current_cpu())
    {
      c->xcpu_state_change(~Mword(Thread_lock_wait), Thread_ready);
      return true;
    }
  c->state_change(~Mword(Thread_lock_wait), Thread_ready);
  Sched_context::rq.current().enqueue(c->sched());
  return true;
}
