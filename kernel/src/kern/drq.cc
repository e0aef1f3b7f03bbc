// Cross-CPU state changes, the pending lists and the cross-CPU requests
// of contexts. A context's state belongs to its home CPU: other CPUs park
// their changes and requests and make the home CPU look at them.

#include "context.h"

#include "arm/cpu.h"
#include "cpu_call.h"
#include "cpu_lock.h"
#include "init_prio.h"
#include "ipi.h"
#include "panic.h"
#include "rcupdate.h"
#include "ready_queue.h"

DEFINE_PER_CPU Per_cpu<Context::Pending_rqq> Context::Pending_rqq::rq;
DEFINE_PER_CPU Per_cpu<Kernel_drq> Context::_kernel_drq;

namespace {

void register_drq()
{
  Context::init_drq_per_cpu();
}
PER_CPU_REGISTRATION(register_drq);

[[nodiscard]] bool is_ready(Context const *c)
{ return c->state(false) & Thread_ready_mask; }

// A ready context whose scheduling context left the queue goes back in
// at the head of its priority; true when it had to.
[[nodiscard]] bool requeue(Context *c, Ready_queue_fp &q)
{
  if (!is_ready(c) || c->sched()->queued())
    return false;
  q.enqueue(c->sched());
  return true;
}

}

void Context::init_drq_per_cpu()
{
  Pending_rqq::rq.init();
  _kernel_drq.init();
}

bool Context::check_for_current_cpu() const
{
  unsigned const h = home_cpu();
  return h == current_cpu() || !Cpu::online(h);
}

void Context::apply_pending_state()
{
  Proc::Status const s = _pending_state_lock.lock_save();
  Mword const add = _pending_add;
  Mword const del = _pending_del;
  _pending_add = 0;
  _pending_del = 0;
  _pending_state_lock.unlock_restore(s);
  if (del)
    state_del(del);
  if (add)
    state_add(add);
}

void Context::xcpu_state_change(Mword keep_mask, Mword add)
{
  assert(cpu_lock.test());
  Mword const clear = ~keep_mask;
  if (home_cpu() != current_cpu())
    {
      Proc::Status const s = _pending_state_lock.lock_save();
      // It may have come here meanwhile.
      if (home_cpu() != current_cpu())
        {
          _pending_add = (_pending_add & ~clear) | add;
          _pending_del = (_pending_del & ~add) | clear;
          _pending_state_lock.unlock_restore(s);
          Pending_rqq::enqueue(this);
          return;
        }
      _pending_state_lock.unlock_restore(s);
    }
  state_change(keep_mask, add);
}

void Context::leave_pending_list(unsigned new_home)
{
  // One step under the old list's lock: a CPU that queues this context
  // meanwhile either put it there before (it leaves with it) or sees the
  // new home after, never the old home with the context gone from its list.
  Pending_rqq &q = Pending_rqq::rq.cpu(home_cpu());
  Proc::Status const s = q.lock();
  (void)q.dequeue(&_pending_rq);
  set_home_cpu(new_home);
  q.unlock(s);
}

void Context::Pending_rqq::enqueue(Context *c)
{
  unsigned const h = c->home_cpu();
  Pending_rqq &q = rq.cpu(h);
  Proc::Status const s = q.lock();
  if (c->home_cpu() != h)
    {
      // Migrated: the new home CPU takes it over.
      q.unlock(s);
      return;
    }

  if (Cpu::online(h))
    {
      bool const first = !c->_pending_rq.queued() && q.Spin_list_head::enqueue(&c->_pending_rq);
      q.unlock(s);
      // A list that was not empty has an IPI on its way already.
      if (first)
        Ipi::send(Ipi::Request, current_cpu(), h);
      return;
    }

  c->apply_pending_state();
  q.unlock(s);
}

bool Context::Pending_rqq::wakeup(Context **migrating)
{
  assert(cpu_lock.test());
  bool res = false;
  Context *const running = current();
  unsigned const cpu = current_cpu();
  Ready_queue_fp &q = Sched_context::rq.current();

  for (;;)
    {
      // A context queued after this look comes with an interrupt of its
      // own: the list was empty.
      if (empty())
        return res;
      Proc::Status const s = lock();
      Spin_list_item *const qi = first();
      if (!qi)
        {
          unlock(s);
          return res;
        }
      assert(qi->queued());
      bool const taken = dequeue(qi);
      assert(taken);
      unlock(s);

      Context *const c = of(qi);
      assert(c->check_for_current_cpu());
      c->apply_listed_pending_state();

      if (c->migration())
        {
          if (c == running)
            {
              *migrating = c;
              if (!c->_drq_q.empty())
                res |= c->handle_drq();
              continue;
            }
          res |= c->initiate_migration();
          if (c->home_cpu() != cpu)
            continue;
        }
      else if (c->state(false) & Thread_finish_migration)
        {
          c->state_del(Thread_finish_migration);
          c->finish_migration();
        }

      if (!c->_drq_q.empty())
        {
          if (c == running)
            {
              res |= c->handle_drq();
              continue;
            }
          c->state_add(Thread_drq_ready);
        }
      else if (c == running)
        continue;

      if (!is_ready(c))
        continue;

      Sched_context *const sc = c->sched();
      Sched_context *const p = q.current_sched();
      Sched_context *const o = running->home_cpu() == cpu ? running->sched() : nullptr;
      bool const kept_by_slice = p && p != sc && p->prio() > sc->prio();
      if (!kept_by_slice && (!o || o->prio() <= sc->prio()))
        res = true;
      if (!sc->queued())
        q.enqueue(sc);
    }
}

bool Context::drq(Drq *drq, Drq::Request_func *func, Mword arg, Drq::Wait_mode wait)
{
  assert(cpu_lock.test());
  Context *const cur = current();
  assert(!(wait == Drq::Wait && (cur->state() & Thread_drq_ready)) || cur->home_cpu() == home_cpu());
  assert(!((wait == Drq::Wait || drq == &cur->_drq) && cur->state() & Thread_drq_wait));
  assert(!drq->queued());

  drq->func = func;
  drq->arg = arg;

  if (wait != Drq::Wait && drq != &cur->_drq)
    return enqueue_drq(drq);

  cur->state_add(Thread_drq_wait);
  bool const res = enqueue_drq(drq);
  while (cur->state() & Thread_drq_wait)
    {
      cur->state_del(Thread_ready_mask);
      if (!cur->wait_for_answer_here())
        cur->schedule();
    }
  return res;
}

bool Context::wait_for_answer_here()
{
  // The answer from another CPU mostly comes within moments. While only
  // this CPU's idle loop could run meanwhile, wait for it here as that loop
  // would, rather than switch there and back: its interrupt brings the
  // answer to the running context. False when something else is to run.
  for (;;)
    {
      if (!(state() & Thread_drq_wait))
        return true;
      unsigned const cpu = current_cpu();
      Context *const k = kernel_context(cpu);
      if (home_cpu() != cpu || !k || k == this)
        return false;
      // A context that cannot run leaves the queue, as schedule() would.
      Ready_queue_fp &q = Sched_context::rq.current();
      if (sched()->queued())
        q.dequeue(sched());
      if (q.next_to_run() != k->sched() || (k->state() & Thread_drq_ready) || !k->_drq_q.empty())
        return false;
      // A pending interrupt ends the sleep and comes in at once.
      Proc::dsb();
      Proc::halt();
      Proc::sti();
      Proc::isb();
      Proc::cli();
    }
}

bool Context::execute_local_drq(Drq *rq, unsigned cpu)
{
  bool const res = _drq_q.execute_request(rq, true);
  if (home_cpu() != cpu)
    return false;
  if (requeue(this, Sched_context::rq.current()))
    return true;
  return res;
}

bool Context::take_back_drq(Drq *rq)
{
  Proc::Status const s = _drq_q.lock();
  bool const removed = _drq_q.dequeue(&rq->link);
  bool const empty = _drq_q.empty();
  _drq_q.unlock(s);
  if (removed && empty)
    state_del(Thread_drq_ready);
  return removed;
}

bool Context::enqueue_drq(Drq *rq)
{
  assert(cpu_lock.test());
  unsigned const cpu = current_cpu();
  if (home_cpu() == cpu)
    return execute_local_drq(rq, cpu);

  Proc::Status s = _drq_q.lock();
  _drq_q.enqueue(&rq->link);
  _drq_q.unlock(s);

  unsigned const h = home_cpu();
  if (h == cpu)
    {
      // It moved here meanwhile; unless its old CPU took the request
      // already, run it ourselves.
      if (!take_back_drq(rq))
        return false;
      return execute_local_drq(rq, cpu);
    }

  Pending_rqq &q = Pending_rqq::rq.cpu(h);
  s = q.lock();
  if (home_cpu() != h)
    {
      q.unlock(s);
      return false;
    }

  if (Cpu::online(h))
    {
      bool const first = !_pending_rq.queued() && q.Spin_list_head::enqueue(&_pending_rq);
      q.unlock(s);
      if (first)
        Ipi::send(Ipi::Request, cpu, h);
      return false;
    }

  // Nobody runs the home CPU: the request runs here.
  bool res = false;
  if (take_back_drq(rq))
    {
      res = _drq_q.execute_request(rq, true);
      // Without a home CPU it is queued where it gets placed: no CPU would
      // ever run it from the invalid CPU's queue.
      if (h != Per_cpu_data::Invalid_cpu && requeue(this, Sched_context::rq.cpu(h)))
        res = true;
    }
  q.unlock(s);
  return res;
}

bool Context::Drq_q::execute_request(Drq *rq, bool local)
{
  Context *const self = owner();
  Context *const requester = Context::of(rq);

  if (requester == self)
    {
      // The answer to our own request.
      self->state_change(~Mword(Thread_drq_wait), Thread_ready);
      self->apply_listed_pending_state();
      return !is_ready(self);
    }

  unsigned res = 0;
  if (rq->func)
    {
      self->apply_listed_pending_state();
      res = rq->func(rq, self, rq->arg);
    }
  bool const resched = res & Drq::Need_resched;
  if (res & Drq::No_answer)
    return resched;

  if (local)
    {
      requester->state_change(~Mword(Thread_drq_wait), Thread_ready);
      return resched;
    }
  return requester->enqueue_drq(rq) || resched;
}

bool Context::Drq_q::handle_requests()
{
  return drain([this](Spin_list_item *i) { return execute_request(Drq::of(i), false); });
}

bool Context::drain_drq_queue()
{
  return _drq_q.handle_requests();
}

bool Context::kernel_context_drq(Drq::Request_func *func, Mword arg)
{
  assert(this == current());
  unsigned const cpu = current_cpu();
  Ready_queue_fp &q = Sched_context::rq.current();
  if (home_cpu() == cpu && sched()->left())
    (void)requeue(this, q);

  Context *const k = kernel_context(cpu);
  if (k == this)
    return func(nullptr, k, arg) & Drq::Need_resched;

  Kernel_drq &kd = _kernel_drq.cpu(cpu);
  kd.link.set_unqueued();
  kd.func = func;
  kd.arg = arg;
  kd.src = this;
  Proc::Status const s = k->_drq_q.lock();
  k->_drq_q.enqueue(&kd.link);
  k->_drq_q.unlock(s);

  if (q.current_sched() != k->sched())
    q.set_current_sched(k->sched());
  return switch_exec_locked(k, Not_helping) == Switch_resched;
}

void Context::handle_request_ipi()
{
  assert(cpu_lock.test());
  unsigned const cpu = current_cpu();
  Ipi::count_received(cpu);

  Context *migrating = nullptr;
  bool res = Pending_rqq::rq.cpu(cpu).wakeup(&migrating);
  res |= Rcu::do_pending_work(cpu);
  Ready_queue_fp &q = Sched_context::rq.current();
  // Inside a window of schedule the move waits until the window closed.
  if (migrating && !q.schedule_in_progress)
    {
      bool const r = migrating->migrate_running();
      // It continues on its new CPU: the rest was this CPU's work.
      if (current_cpu() != cpu)
        return;
      res |= r;
    }

  Context *const c = current();
  if (c->home_cpu() == cpu)
    res |= c->handle_drq();

  if (!q.schedule_in_progress)
    {
      if (res)
        c->schedule();
    }
  else if (c->home_cpu() == cpu)
    // The interrupted schedule must see the running context again.
    (void)requeue(c, q);
}

bool Context::handle_cpu_call_ipi()
{
  unsigned const cpu = current_cpu();
  Ipi::count_received(cpu);
  return Cpu_call_queue::queue.cpu(cpu).execute(cpu);
}
