// The IPC path. A sender that finds its receiver waiting copies the message
// itself; otherwise it queues in the receiver's sender list and the
// receiver copies the message when it next receives. A partner on another
// CPU is reached through the sender's own cross-CPU request. During an
// exception IPC the faulting thread's entry frame stands in for its UTCB.

#include "thread.h"

#include "arm/fpu.h"
#include "config.h"
#include "cpu_lock.h"
#include "ipc_gate.h"
#include "obj_space.h"
#include "ipc_mapper.h"
#include "kip_clock.h"
#include "msg_transfer.h"
#include "panic.h"
#include "qk/fault_proto.h"
#include "qk/msgtag.h"
#include "qk/syscall.h"
#include "qk/utcb.h"
#include "ready_queue.h"
#include "syscalls.h"
#include "thread_object.h"

// The IPC path's assertions carry its own source path.
#define IPC_ASSERT(cond, text) assert_at(cond, text, "src/kern/thread-ipc")

namespace {

constexpr Mword Tag_error = qk_msgtag_t::QK_TAG_ERROR;

// State bits changed together.
constexpr Mword Taken_by_sender = Thread_ready | Thread_send_wait | Thread_rcv_wait
                                  | Thread_rcv_in_progress;
constexpr Mword Taking_sender = Thread_send_wait | Thread_rcv_wait | Thread_rcv_in_progress
                                | Thread_timeout;
constexpr Mword Send_wait_ends = Thread_send_wait | Thread_transfer_in_progress
                                 | Thread_transfer_failed | Thread_cancel | Thread_timeout;
constexpr Mword Send_done = Thread_ipc_mask | Thread_transfer_in_progress;
constexpr Mword Rcv_done = Send_done | Thread_transfer_failed | Thread_cancel | Thread_timeout;

// The exception message and its reply.
constexpr unsigned Exc_full_words = 22;
constexpr unsigned Mr_user_value = 25;
constexpr unsigned Fpu_trap_class = 7;
constexpr Mword Fpu_trap_code = 0xa;
constexpr Mword Right_s = 2;

[[nodiscard]] bool accepts_fpu(Thread const *t)
{
  return (t->utcb()->bdr & Qk::QK_BDR_FPU) || t->utcb_handler();
}

// The first n message words of from into to, four at a time while they
// last: the compiler moves a block with four loads and four stores.
void copy_words(Qk::Utcb *to, Qk::Utcb const *from, unsigned n)
{
  struct Block { Mword w[4]; };
  unsigned i = 0;
  for (; i + 4 <= n; i += 4)
    *reinterpret_cast<Block *>(&to->mr[i]) = *reinterpret_cast<Block const *>(&from->mr[i]);
  for (; i < n; ++i)
    to->mr[i] = from->mr[i];
}

// The exception message of s from its entry frame ts into u.
void exception_message(Thread *s, Trap_state const *ts, Qk::Utcb *u, bool fpu_ok)
{
  Qk::Exception_msg const m(u);
  m.pfa() = ts->pfa;
  m.error() = ts->error;
  for (unsigned i = 0; i < m.Nr_gprs; ++i)
    m.r(i) = ts->r[i];
  m.usp() = ts->usp;
  m.ulr() = ts->ulr;
  m.klr() = ts->klr;
  bool const cont = s->exc_cont_ip() != Context::No_continuation;
  m.pc() = cont ? s->exc_cont_ip() : ts->pc;
  m.psr() = cont ? s->exc_cont_psr() : ts->psr;
  m.tpidruro() = s->tpidruro();
  m.fpexc() = 0;

  bool const fpu_trap = ts->exception_class() == Fpu_trap_class
                        && (ts->error & 0xf) == Fpu_trap_code;
  if (!fpu_trap || !fpu_ok)
    return;
  // The saved registers are read: a live FPU goes to the buffer first.
  s->spill_fpu();
  Fpu::State *const f = s->fpu_state();
  if (!f)
    return;
  m.fpexc() = f->fpexc;
  if (!(f->fpexc & Fpu::Fpexc_ex))
    return;
  m.fpinst() = f->fpinst;
  if (f->fpexc & Fpu::Fpexc_fp2v)
    m.fpinst2() = f->fpinst2;
  f->fpexc &= ~Fpu::Fpexc_ex;
}

// The handler's full reply u into r's entry frame ts.
void reply_to_frame(Thread *r, Trap_state *ts, Qk::Utcb const *u)
{
  // A kill came first: the frame leads to the kill stub, and the reply's
  // pc would let the thread go on instead of dying.
  if (r->state() & Thread_suspended)
    return;
  Qk::Exception_msg const m(u);
  ts->pfa = m.pfa();
  ts->error = m.error();
  for (unsigned i = 0; i < m.Nr_gprs; ++i)
    ts->r[i] = m.r(i);
  ts->usp = m.usp();
  ts->ulr = m.ulr();
  Mword const psr = (m.psr() & ~Thread::Psr_given_clear) | Thread::Psr_given_set;
  if (r->exc_cont_ip() != Context::No_continuation)
    {
      ts->klr = m.klr();
      r->set_exc_cont(m.pc(), psr);
    }
  else
    {
      ts->pc = m.pc();
      ts->psr = psr;
    }
  r->set_tpidruro(m.tpidruro());
}

} // namespace

// ---- the operation ----

void Thread::do_ipc(qk_msgtag_t tag, Mword label, Thread *partner, bool have_receive,
                    Sender *sender, Mword timeouts, Trap_state *regs, Unsigned8 rights)
{
  IPC_ASSERT(cpu_lock.test(), "cpu_lock.test()");
  IPC_ASSERT(this == current(), "this == current()");
  IPC_ASSERT(!(state() & Thread_ipc_mask), "!(state() & Thread_ipc_mask)");
  IPC_ASSERT(partner || have_receive, "have_receive");

  _partner = sender;
  _rcv_regs = have_receive ? regs : nullptr;
  // A call's partner may be deleted while this thread waits for its reply:
  // the reference keeps it until the receive's end has cleared its reply
  // capability to this thread.
  if (partner && sender == static_cast<Sender *>(partner))
    partner->inc_ref();

  bool receive = have_receive;
  if (partner)
    {
      _label = label;
      _rights = rights;
      if (!send_phase(tag, partner, have_receive, Qk::Timeout{Unsigned16(timeouts >> 16)}, regs))
        {
          regs->r[0] = Tag_error;
          receive = false;
        }
      else
        // A reply may have arrived already.
        receive = have_receive && (state() & Thread_rcv_wait);
    }

  if (have_receive)
    end_receive(receive, partner, sender, Qk::Timeout{Unsigned16(timeouts)}, regs);
}

void Thread::end_receive(bool receive, Thread *partner, Sender *sender, Qk::Timeout to,
                         Trap_state *regs)
{
  if (receive)
    receive_phase(sender, to, regs);
  state_del(Rcv_done);

  if (partner && sender == static_cast<Sender *>(partner))
    {
      partner->clear_reply_cap_to(this);
      Reap_list reap;
      partner->release(reap);
      reap.process();
    }
}

void Thread::ipc_by_dst(Thread *partner, Mword label, Mword dst, Unsigned8 rights,
                        Trap_state *regs)
{
  Mword const fl = dst & QK_OP_MASK;
  bool const send = !fl || (fl & QK_OP_SEND);
  bool const recv = !fl || (fl & QK_OP_RECV);
  if (!send && !recv)
    {
      utcb()->error = Qk::Ipc_not_existent;
      regs->r[0] = Tag_error;
      return;
    }
  bool const open = fl & QK_OP_OPEN_WAIT;
  do_ipc(qk_msgtag_t(regs->r[0]), label, send ? partner : nullptr, recv,
         recv && !open ? partner : nullptr, regs->r[3], regs, rights);
}

void Thread_object::ipc_invoke(Mword dst, Mword rights, Trap_state *f, Qk::Utcb *)
{
  current_thread()->ipc_by_dst(this, f->r[4], dst, Unsigned8(rights), f);
}

// ---- the shortcut ----

bool Thread::ipc_shortcut_on = Config::Ipc_shortcut;

void Thread::sys_invoke(Trap_state *f)
{
  Thread *const t = current_thread();
  Sys_target found{nullptr, 0};
  if (t->ipc_shortcut(f, &found))
    return;
  if (!found.obj)
    {
      Thread_syscall_context ctx;
      sys_ipc_wrapper(ctx, f);
      return;
    }
  // The shortcut's look-up stands for the full path's: interrupts stayed
  // masked since, and it checked what the full path checks first. A reply
  // uses the reply capability up, as that look-up does.
  Sys_dst const dst(f->r[2]);
  if (dst.is_reply())
    t->_reply_cap = 0;
  found.obj->invoke(dst.raw(), found.rights, f, t->utcb());
}

bool Thread::ipc_shortcut(Trap_state *f, Sys_target *found)
{
  // A call (closed receive from the invoked thread or the gate's) or a
  // reply through the reply capability followed by an open wait.
  Mword const dst = f->r[2];
  Mword const op = dst & QK_OP_MASK;
  bool const reply_wait = op == QK_OP_MASK;
  bool const call = (op == 0 || op == (QK_OP_SEND | QK_OP_RECV)) && !(dst & QK_CAP_SELF);
  if (!ipc_shortcut_on || !(call || reply_wait))
    return false;
  // The entry masked interrupts: the state words below are read unchecked.
  IPC_ASSERT(cpu_lock.test(), "cpu_lock.test()");

  // The sender: no IPC under way, no vCPU (its warning), no alien (its
  // exception after the call), not replying for a kernel-made message.
  if ((state(false) & (Thread_ipc_mask | Thread_drq_ready | Thread_vcpu_enabled | Thread_alien))
      || utcb_handler() || in_sender_list())
    return false;

  // The partner: a thread object in the reply capability (which names the
  // thread) or in the slot (which names its kernel-object part).
  Kobject_iface *o;
  Mword rights;
  Thread *replied = nullptr;
  if (reply_wait)
    {
      replied = reinterpret_cast<Thread *>(_reply_cap & ~Mword(3));
      o = replied ? static_cast<Kobject *>(replied) : nullptr;
      rights = _reply_cap & 3;
    }
  else
    {
      Mword const entry = Obj_space::current_entry(qk_cap_idx(dst));
      o = reinterpret_cast<Kobject_iface *>(entry & ~Mword(3));
      rights = entry & 3;
    }
  if (!o)
    return false;
  // From here on a decline hands the object found to the full path.
  *found = {o, rights};

  // Words only: no items, no FPU state, no change of time slice. The
  // kernel objects' protocols have negative labels (on a thread: an
  // operation on it): such calls are the full path's.
  qk_msgtag_t const tag(f->r[0]);
  if (tag.items() || (tag.raw & (qk_msgtag_t::QK_TAG_FPU | qk_msgtag_t::QK_TAG_SCHEDULE))
      || (call && tag.label() < 0))
    return false;
  Thread *p;
  Mword label = f->r[4];
  if (replied)
    {
      // Replies to another CPU or to a kernel-made message (a page fault,
      // an exception) are the full path's. The thread needs no type
      // look-up: Thread is abstract, and its objects are thread objects.
      if (replied->home_cpu() != current_cpu() || replied->utcb_handler())
        return false;
      p = replied;
    }
  else
    {
      Kobject_dyn_type const t = o->dyn_type();
      if (t.type == &Thread_object::typeinfo)
        p = static_cast<Thread_object *>(const_cast<void *>(t.base));
      else if (t.type == &Ipc_gate_ctl::typeinfo || t.type == &Ipc_gate::typeinfo)
        {
          // A gate's call goes to its bound thread with the gate's label
          // and the capability's rights bits in it; an unbound one waits.
          Ipc_gate const *const g = static_cast<Ipc_gate const *>(t.base);
          p = g->thread();
          if (!p)
            return false;
          label = g->label() | (rights & 3);
          rights = label & 3;
        }
      else
        return false;
    }

  // It waits on this CPU for this sender, in a receive of its own frame.
  if (p->home_cpu() != current_cpu() || (p->state(false) & Thread_dead) || !p->ready_for(this)
      || p->utcb_handler())
    return false;

  // From here on the full path's steps, in its order. The reply
  // capability is used up first.
  if (reply_wait)
    _reply_cap = 0;
  Sender *const sender = call ? p : nullptr;
  _partner = sender;
  _rcv_regs = f;
  _label = label;
  _rights = Unsigned8(rights);
  clear_reply_cap_to(p);
  bool const direct = Sched_context::rq.current().current_sched() != sched();
  bool const give_reply_cap = !p->_partner;

  // The words into the partner's UTCB and frame; the sender receives next.
  if (p->armed_timeout())
    Ipc_timeout::dequeue_armed(p);
  Qk::Utcb const *const su = utcb();
  Qk::Utcb *const ru = p->utcb();
  copy_words(ru, su, tag.words());
  deliver(this, tag, p, p->rcv_regs(), _rights, give_reply_cap);
  state_change(~Mword(Thread_ipc_mask), Thread_rcv_wait);

  // The partner becomes ready; it runs at once on this thread's time slice
  // when that is a donated one, else as the preemption rule decides.
  _shortcut_sender = call ? p : nullptr;
  if (call)
    p->inc_ref();
  _shortcut_rcv_timeout = Unsigned16(f->r[3]);
  p->state_change(~(Taken_by_sender | Thread_transfer_in_progress), Thread_ready);
  if (direct || p->takes_cpu())
    {
      // A partner that runs under a lock takes the scheduler's way.
      if (p->lock_cnt() || p->running_under_lock())
        {
          if (switch_exec_locked(p, Not_helping) == Switch_resched)
            schedule();
        }
      else
        {
          // Nothing on this stack is needed any more: this thread resumes
          // at its receive when it runs again. A partner that waits the
          // same way is not resumed at its stack either: its receive got
          // this message, it goes straight on to user mode.
          prepare_resume(ipc_shortcut_resumed);
          switch_exec_resume(p, ipc_shortcut_resumed);
          p->shortcut_end_receive();
          p->return_to_user();
        }
    }
  shortcut_end_receive();
  return true;
}

void Thread::shortcut_end_receive()
{
  // A reply may have come before this thread ran again.
  end_receive(state(false) & Thread_rcv_wait, _shortcut_sender, _shortcut_sender,
              Qk::Timeout{_shortcut_rcv_timeout}, regs());
}

void Thread::ipc_shortcut_resumed()
{
  Thread *const t = current_thread();
  // As after a switch on the full path: the requests that came meanwhile.
  if (t->home_cpu() == current_cpu() && t->handle_drq())
    t->schedule();
  t->shortcut_end_receive();
  t->return_to_user();
}

template <typename Waiting>
void Thread::sleep_while(Ipc_deadline const &d, Waiting waiting)
{
  auto const sleep = [this, &waiting] {
    while (waiting())
      {
        state_del(Thread_ready);
        schedule();
      }
  };
  if (d.kind != Ipc_deadline::At)
    {
      sleep();
      return;
    }
  // Queued only while this thread sleeps; leaving the scope dequeues it.
  Ipc_timeout timeout;
  timeout.arm(d.at);
  sleep();
}

// ---- send phase ----

bool Thread::send_phase(qk_msgtag_t tag, Thread *partner, bool have_receive, Qk::Timeout to,
                        Trap_state *regs)
{
  clear_reply_cap_to(partner);
  IPC_ASSERT(!in_sender_list(), "!in_sender_list()");
  bool const direct = !(tag.raw & qk_msgtag_t::QK_TAG_SCHEDULE)
                      && Sched_context::rq.current().current_sched() != sched();

  if (partner->home_cpu() != current_cpu())
    {
      bool const no_wait = deadline_of(to).kind == Ipc_deadline::No_wait;
      Remote_send::Answer const a = remote_ipc_send(tag, partner, have_receive, no_wait, regs);
      switch (a)
        {
        case Remote_send::Done:
          return true;
        case Remote_send::Failed:
          return false;
        case Remote_send::Queued:
          return send_wait(partner, to);
        default:
          return send_to_ready(tag, partner, a == Remote_send::Reserved_open, have_receive,
                               false);
        }
    }

  if (partner->state() & Thread_dead)
    {
      utcb()->error = Qk::Ipc_not_existent;
      return false;
    }

  bool give_reply_cap = !partner->_partner;
  if (!partner->ready_for(this))
    {
      Mword const up = vcpu_event_upcall(partner, this);
      if (!up)
        {
          if (partner->state() & Thread_suspended)
            {
              // Being killed: it takes no more senders, or one queued after
              // its dying steps aborted the queued ones would outlive it.
              utcb()->error = Qk::Ipc_not_existent;
              return false;
            }
          if (deadline_of(to).kind == Ipc_deadline::No_wait)
            {
              utcb()->error = Qk::Ipc_send_timeout;
              return false;
            }
          partner->enqueue_sender(this);
          state_add(Thread_send_wait);
          _saved_frame = regs;
          return send_wait(partner, to);
        }
      give_reply_cap = up & 1;
    }
  return send_to_ready(tag, partner, give_reply_cap, have_receive, direct);
}

bool Thread::send_wait(Thread *partner, Qk::Timeout to)
{
  // A receiver that dies fails the send through the state as well.
  sleep_while(deadline_of(to), [this] {
    return (state() & Send_wait_ends) == Thread_send_wait;
  });

  Mword const st = state();
  if (st & Thread_transfer_failed)
    {
      state_del(Send_done | Thread_transfer_failed);
      return false;
    }
  if (!(st & Thread_send_wait))
    return true;

  state_del(Thread_timeout | Thread_cancel);
  if (abort_send(partner) == Sender::Abort_removed)
    {
      state_del(Thread_ipc_mask);
      utcb()->error = (st & Thread_cancel) ? Qk::Ipc_send_canceled : Qk::Ipc_send_timeout;
      return false;
    }

  // The receiver takes or took the message. Its result ends the send wait
  // (on another CPU through the pending state, which may still be on its
  // way): it must be in before the send counts as done or failed.
  while ((state() & (Thread_send_wait | Thread_transfer_failed)) == Thread_send_wait)
    {
      apply_pending_state();
      if ((state() & (Thread_send_wait | Thread_transfer_failed)) != Thread_send_wait)
        break;
      state_del(Thread_ready);
      schedule();
    }
  if (state() & Thread_transfer_failed)
    {
      state_del(Send_done | Thread_transfer_failed);
      return false;
    }
  return true;
}

bool Thread::ready_for(Thread const *sender) const
{
  if ((state() & Thread_ipc_mask) != Thread_rcv_wait)
    return false;
  Sender const *const s = sender;
  if (_partner)
    return _partner == s;
  Prio_list_elem const *const first = _sender_list.first();
  return !first || first == s;
}

void Thread::enqueue_sender(Thread *sender)
{
  sender->sender_enqueue(&_sender_list, sender->sched()->prio());
  update_vcpu_senders_pending();
}

void Thread::update_vcpu_senders_pending()
{
  if (Vcpu_state *const v = vcpu_state())
    {
      if (_sender_list.empty())
        v->sticky &= Unsigned16(~Vcpu_state::S_senders_pending);
      else
        v->sticky |= Vcpu_state::S_senders_pending;
    }
}

bool Thread::send_to_ready(qk_msgtag_t tag, Thread *partner, bool give_reply_cap,
                           bool have_receive, bool direct)
{
  bool const local = partner->home_cpu() == current_cpu();
  // A partner on another CPU was reserved there. Only an item transfer,
  // which opens interrupts, lets anyone see the partner in the middle of it.
  bool const mark_transfer = local && tag.items();
  if (local)
    {
      if (mark_transfer)
        partner->state_change(~Taken_by_sender, Thread_transfer_in_progress);
      Ipc_timeout::dequeue_armed(partner);
    }
  bool const ok = transfer_msg(this, tag, partner, _rights, give_reply_cap);
  // The receive phase is open before the partner can answer.
  state_change(~Mword(Thread_ipc_mask), ok && have_receive ? Mword(Thread_rcv_wait) : 0);

  if (!local)
    {
      partner->xcpu_state_change(~Mword(Thread_transfer_in_progress), Thread_ready);
      return ok;
    }
  Mword const keep = mark_transfer ? ~Mword(Thread_transfer_in_progress)
                                    : ~(Taken_by_sender | Thread_transfer_in_progress);
  wake_local(partner, keep, direct);
  return ok;
}

void Thread::wake_local(Thread *partner, Mword keep, bool direct)
{
  partner->state_change(keep, Thread_ready);
  if (!direct)
    partner->activate();
  else if (switch_exec_locked(partner, Not_helping) == Switch_resched)
    schedule();
}

Sender::Abort_result Thread::abort_send(Thread *receiver)
{
  auto const abort = [](Thread *r, void *arg) -> Mword {
    Thread *const s = static_cast<Thread *>(arg);
    bool const being_taken = (r->state() & Thread_rcv_in_progress)
                             && r->_partner == static_cast<Sender *>(s);
    Sender::Abort_result const res = s->Sender::abort_send(r->sender_list(), being_taken);
    r->update_vcpu_senders_pending();
    return res;
  };
  return Sender::Abort_result(receiver->exec_on_home_cpu(abort, this));
}

// ---- send to another CPU ----

Thread::Remote_send::Answer Thread::remote_ipc_send(qk_msgtag_t tag, Thread *partner,
                                                    bool have_receive, bool no_wait,
                                                    Trap_state *regs)
{
  set_wait_queue(partner->sender_list());
  state_add(Thread_send_wait);
  _saved_frame = regs;
  // Only the buffer can be read on the partner's CPU.
  if ((tag.raw & qk_msgtag_t::QK_TAG_FPU) && (state() & Thread_fpu_owner))
    spill_fpu();

  Remote_send rq{tag.raw, partner, no_wait, have_receive, Remote_send::Failed};
  (void)partner->drq(own_drq(), handle_remote_ipc_send, reinterpret_cast<Mword>(&rq), Drq::Wait);

  // This thread's state changes here, on its own CPU.
  switch (rq.answer)
    {
    case Remote_send::Queued:
      break;
    case Remote_send::Done:
      // The partner's CPU set the state; a reply may have come already.
      set_wait_queue(nullptr);
      break;
    default:
      state_del(rq.answer == Remote_send::Failed ? Mword(Thread_ipc_mask)
                                                 : Mword(Thread_send_wait));
      set_wait_queue(nullptr);
      break;
    }
  return rq.answer;
}

unsigned Thread::handle_remote_ipc_send(Drq *drq, Context *target, Mword arg)
{
  Remote_send *const rq = reinterpret_cast<Remote_send *>(arg);
  Thread *const s = static_cast<Thread *>(Context::of(drq));
  Thread *const p = static_cast<Thread *>(target);
  qk_msgtag_t const tag(rq->tag);

  if (p->state() & Thread_dead)
    {
      s->utcb()->error = Qk::Ipc_not_existent;
      rq->answer = Remote_send::Failed;
      return 0;
    }

  bool give_reply_cap = !p->_partner;
  if (!p->ready_for(s))
    {
      Mword const up = vcpu_event_upcall(p, s);
      if (!up)
        {
          // Being killed: as on the same CPU, no more senders queue.
          if (p->state() & Thread_suspended)
            {
              s->utcb()->error = Qk::Ipc_not_existent;
              rq->answer = Remote_send::Failed;
              return 0;
            }
          if (rq->no_wait)
            {
              s->utcb()->error = Qk::Ipc_send_timeout;
              rq->answer = Remote_send::Failed;
              return 0;
            }
          p->enqueue_sender(s);
          rq->answer = Remote_send::Queued;
          return 0;
        }
      give_reply_cap = up & 1;
    }

  if ((tag.raw & qk_msgtag_t::QK_TAG_FPU) && accepts_fpu(p) && (p->state() & Thread_fpu_owner))
    p->spill_fpu();
  p->state_change(~Taken_by_sender, Thread_transfer_in_progress);
  Ipc_timeout::dequeue_armed(p);

  // Mappings run in the sender's context, on its CPU.
  if (tag.items())
    {
      rq->answer = give_reply_cap ? Remote_send::Reserved_open : Remote_send::Reserved_closed;
      return 0;
    }

  bool const ok = transfer_msg(s, tag, p, s->_rights, give_reply_cap);
  rq->answer = ok ? Remote_send::Done : Remote_send::Failed;
  // The sender's receive phase is set before the partner can answer it: a
  // reply that came while the sender still looked like sending would be
  // refused (replies do not wait).
  s->state_change(~Mword(Thread_ipc_mask), ok && rq->have_receive ? Mword(Thread_rcv_wait) : 0);
  p->state_change(~Mword(Thread_transfer_in_progress), Thread_ready);
  // Mostly the request runs in the partner itself, which just goes on.
  if (p == current())
    return 0;
  Sched_context::rq.current().enqueue(p->sched());
  return Drq::Need_resched;
}

// ---- receive phase ----

void Thread::receive_phase(Sender *sender, Qk::Timeout to, Trap_state *regs)
{
  IPC_ASSERT(!in_sender_list(), "!in_sender_list()");
  IPC_ASSERT(!(state() & Thread_send_wait), "!(state() & Thread_send_wait)");

  bool const open = !sender;
  Sender *next = nullptr;
  if (open)
    {
      if (Prio_list_elem *const e = _sender_list.first())
        {
          next = Sender::of(e);
          IPC_ASSERT(next->in_sender_list(), "next->in_sender_list()");
        }
    }
  else if (sender->in_sender_list() && sender->wait_queue() == &_sender_list)
    next = sender;

  if (next)
    {
      _partner = next;
      state_change(~Taking_sender, Thread_rcv_in_progress);
      next->ipc_send_msg(this, open);
      return;
    }

  state_add(Thread_rcv_wait);
  Ipc_deadline d = deadline_of(to);
  if (d.kind == Ipc_deadline::At && d.at <= Kip_clock::now())
    d.kind = Ipc_deadline::No_wait;
  if (d.kind == Ipc_deadline::No_wait)
    state_add(Thread_ready | Thread_timeout);
  else if (state() & Thread_cancel)
    {
      // A cancel that came before the wait ends it at once.
      state_add(Thread_ready);
      d.kind = Ipc_deadline::Forever;
    }
  else
    state_del(Thread_ready);

  // A sender that is copying in finishes first.
  sleep_while(d, [this] {
    return (state() & Thread_transfer_in_progress) || !(state() & Thread_ready);
  });
  IPC_ASSERT(state() & Thread_ready, "state() & Thread_ready");

  if (state() & Thread_ipc_mask)
    {
      utcb()->error = (state() & Thread_cancel) ? Qk::Ipc_recv_canceled : Qk::Ipc_recv_timeout;
      regs->r[0] |= Tag_error;
    }
}

// The receiver takes the message of this queued sender.
void Thread::ipc_send_msg(Thread *receiver, bool open_wait)
{
  // Out of the list before the copy: a timeout during the mapping then
  // finds the message being taken, not a queued one.
  sender_dequeue(receiver->sender_list());
  receiver->update_vcpu_senders_pending();

  qk_msgtag_t const tag(_saved_frame->r[0]);
  bool const ok = transfer_msg(this, tag, receiver, _rights, open_wait);
  _saved_frame->r[0] = ok ? tag.raw & ~Tag_error : tag.raw | Tag_error;

  Mword keep = ~Mword(0);
  Mword add = Thread_transfer_failed | Thread_ready;
  if (ok)
    {
      keep = ~Send_done;
      add = Thread_ready | (_rcv_regs ? Mword(Thread_rcv_wait) : 0);
    }
  if (home_cpu() != current_cpu())
    {
      xcpu_state_change(keep, add);
      return;
    }
  state_change(keep, add);
  activate();
}

// ---- the copy ----

bool Thread::transfer_msg(Thread *sender, qk_msgtag_t tag, Thread *receiver, Unsigned8 rights,
                          bool give_reply_cap)
{
  IPC_ASSERT(cpu_lock.test(), "cpu_lock.test()");
  Qk::Utcb *const su = sender->utcb();
  Qk::Utcb *const ru = receiver->utcb();
  Trap_state *const rr = receiver->rcv_regs();
  bool const fpu_ok = (rights & Right_s) && accepts_fpu(receiver);
  // An exception reply of fewer words changes nothing but the result.
  bool with_items = tag.items();

  if (Trap_state const *const ts = sender->utcb_handler())
    exception_message(sender, ts, ru, fpu_ok);
  else if (Trap_state *const ts = receiver->utcb_handler())
    {
      with_items = with_items && tag.words() >= Exc_full_words;
      if (tag.words() >= Exc_full_words)
        {
          reply_to_frame(receiver, ts, su);
          if (receiver == current())
            receiver->load_tpidruro();
          if ((tag.raw & Tag_error) && (rights & Right_s))
            ru->user[2] = su->mr[Mr_user_value];
        }
    }
  else
    copy_words(ru, su, tag.words());

  if (with_items)
    {
      Ipc_mapper mapper(sender, receiver);
      if (!transfer_msg_items(tag, su, ru, rights, mapper))
        {
          rr->r[0] = tag.raw | Tag_error;
          rr->r[4] = sender->_label;
          return false;
        }
    }

  if ((tag.raw & qk_msgtag_t::QK_TAG_FPU) && fpu_ok)
    sender->transfer_fpu(receiver);

  deliver(sender, tag, receiver, rr, rights, give_reply_cap);
  return true;
}

void Thread::deliver(Thread *sender, qk_msgtag_t tag, Thread *receiver, Trap_state *rr,
                     Unsigned8 rights, bool give_reply_cap)
{
  rr->r[4] = sender->_label;
  rr->r[0] = tag.raw & ~Tag_error;
  if (give_reply_cap && sender->_partner == static_cast<Sender *>(receiver))
    receiver->_reply_cap = reinterpret_cast<Mword>(sender) | (rights & 3);
}

void Thread::clear_reply_cap_to(Thread const *t)
{
  Mword rc = __atomic_load_n(&_reply_cap, __ATOMIC_ACQUIRE);
  if (rc && (rc & ~Mword(3)) == reinterpret_cast<Mword>(t))
    (void)__atomic_compare_exchange_n(&_reply_cap, &rc, Mword(0), false, __ATOMIC_ACQ_REL,
                                      __ATOMIC_ACQUIRE);
}

Ipc_deadline Thread::deadline_of(Qk::Timeout to) const
{
  // Most waits have no limit: they need no clock.
  if (to.raw == Qk::Timeout::Never)
    return { Ipc_deadline::Forever, 0 };
  return Ipc_deadline::of(to, Kip_clock::now(), utcb());
}
