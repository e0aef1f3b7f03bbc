/*
 * Creates and deletes threads and answers invocations on them. An invocation carrying the thread
 * protocol goes through handle_op to one operation, and other valid ones continue as IPC. Work on
 * a thread's registers or run time is sent to its home CPU with interrupts off, and the caller
 * waits for the result. When the caller also receives, request and reply share one UTCB, so an
 * operation must read its arguments before it writes its answer. A vCPU resume leaves through the
 * user-mode return path instead of replying, unless it fails.
 */
#include "thread_object.h"

#include "arm/fpu.h"
#include "arm/vector_page.h"
#include "cap_map.h"
#include "factory.h"
#include "irq_chip.h"
#include "item_cap.h"
#include "kip_clock.h"
#include "kmem_alloc.h"
#include "kobject_helper.h"
#include "kobject_hooks.h"
#include "panic.h"
#include "proc.h"
#include "qk/fpage.h"
#include "qk/syscall.h"
#include "ready_queue.h"
#include "task.h"

Kobject_typeinfo const Thread_object::typeinfo = Kobject_typeinfo::of<Thread_object, Thread>();

namespace {

[[gnu::constructor]] void register_thread_kind()
{
  Factory::register_factory(Qk::Proto_thread, Thread_object::create);
}

}

// ---- creation and deletion ----

Kobject *Thread_object::create(Ram_quota *q, Mem_space *, qk_msgtag_t, Qk::Utcb const *, Qk::Err *err)
{
  *err = Qk::QK_ENOMEM;
  return alloc<Thread_object>(q);
}

Thread_object::~Thread_object() = default;

void Thread_object::operator delete(Thread_object *t, std::destroying_delete_t)
{
  // The quota pointer lives in the object, so it is fetched before the destructor runs. A
  // destroying delete gets a live object, which is why the destructor is called by hand.
  Ram_quota *const q = t->quota();
  t->~Thread_object();
  Kmem_alloc::allocator()->free(Block_size, t);
  q->free(Block_size);
}

void Thread_object::destroy(Reap_list &reap)
{
  Kobject::destroy(reap);
  Proc::Status const s = Proc::cli_save();
  // Started but neither placed on a CPU nor queued: it has not run since
  // its start and never would run its kill path, so it goes as a dead
  // thread does.
  if (!(state() & Thread_dead) && home_cpu() == Per_cpu_data::Invalid_cpu
      && !sched_context()->queued())
    {
      // Sets the dead bit and drops the ready and cancel bits in one step, so the check further
      // down sends this thread to unbind() and not to kill().
      state_change(~Mword(Thread_ready_mask | Thread_cancel), Thread_dead);
      // Senders may wait for it all the same; they must not stay in the
      // list of a thread that goes. Its list changes where its other
      // operations run.
      (void)exec_on_home_cpu(
        [](Thread *t, void *) -> Mword {
          Sender::abort_senders(t->sender_list(), [] {});
          return 0;
        },
        nullptr);
    }
  // Read after the block above, since that block may just have made the thread dead.
  bool const dead = state() & Thread_dead;
  Proc::sti_restore(s);
  if (dead)
    unbind();
  else
    assert_at(kill(), "kill()", "./src/kern/thread_object.cpp");
  assert_at(magic() == Magic, "_magic == magic", "./src/kern/thread_object.cpp");
}

// ---- invocation ----

void Thread_object::invoke(Mword dst, Mword rights, Trap_state *f, Qk::Utcb *utcb)
{
  Mword const fl = dst & QK_OP_MASK;
  // No flags at all counts as a call. Send with receive qualifies too, but send with reply does
  // not and goes to IPC even when the label is the thread protocol.
  bool const call_or_send = fl == 0 || ((fl & QK_OP_SEND) && !(fl & QK_OP_REPLY));
  qk_msgtag_t const tag(f->r[0]);

  if (call_or_send && tag.label() == Qk::Proto_thread)
    {
      bool const recv = fl & QK_OP_RECV;
      // A caller that does not receive must keep its message registers, so the answer goes to a
      // scratch UTCB instead.
      qk_msgtag_t const r = handle_op(rights, tag, utcb, recv ? utcb : &Kobject_helper_base::scratch_utcb);
      // The caller that does not receive sees only failures of the call.
      if (recv || r.has_error() || r.label() == -Qk::QK_EMSGTOOSHORT)
        f->r[0] = r.raw;
      return;
    }

  if (!(fl & (QK_OP_SEND | QK_OP_RECV)) && fl)
    {
      (void)ipc_error(utcb, Qk::Ipc_not_existent);
      f->r[0] = qk_msgtag_t::QK_TAG_ERROR;
      return;
    }

  ipc_invoke(dst, rights, f, utcb);
}

// The first switch sorts out unknown operations before rights are checked, so they give QK_ENOSYS
// even to a caller without the control right. Statistics need no such right. A new operation
// belongs in both switches: named only in the first, it would reach the default of the second and
// set the thread-ID register.
qk_msgtag_t Thread_object::handle_op(Mword rights, qk_msgtag_t tag, Qk::Utcb *utcb,
                                     Qk::Utcb *out)
{
  if (!tag.words())
    return error_tag(Qk::QK_EMSGTOOSHORT);

  Mword const op = Qk::thread_op(utcb->mr[0]);
  switch (op)
    {
    case Qk::Thread_stats:
      return sys_stats(out);
    case Qk::Thread_control:
    case Qk::Thread_ex_regs:
    case Qk::Thread_switch:
    case Qk::Thread_vcpu_resume:
    case Qk::Thread_register_del_irq:
    case Qk::Thread_modify_senders:
    case Qk::Thread_vcpu_control:
    case Qk::Thread_set_tpidruro:
      break;
    default:
      return error_tag(Qk::QK_ENOSYS);
    }

  // Everything but the queries changes the thread.
  if (!(rights & Qk::Cap_right_ctl))
    return error_tag(Qk::QK_EPERM);

  switch (op)
    {
    case Qk::Thread_control: return sys_control(tag, utcb, out);
    case Qk::Thread_ex_regs: return sys_ex_regs(tag, utcb, out);
    case Qk::Thread_switch: return sys_switch(out);
    case Qk::Thread_vcpu_resume: return sys_vcpu_resume(tag, utcb);
    case Qk::Thread_register_del_irq: return sys_register_del_irq(tag, utcb);
    case Qk::Thread_modify_senders: return sys_modify_senders(tag, utcb);
    case Qk::Thread_vcpu_control: return sys_vcpu_control(tag, utcb);
    default: return sys_set_tpidruro(tag, utcb);
    }
}

// ---- control ----

qk_msgtag_t Thread_object::sys_control(qk_msgtag_t tag, Qk::Utcb *utcb, Qk::Utcb *out)
{
  Qk::Thread_msg<Qk::Utcb const> const m(utcb);
  if (tag.words() < m.Control_words)
    return error_tag(Qk::QK_EINVAL);

  Mword const flags = m.op();
  // Pager and handler travel as addresses but are kept shifted down by 12 bits: 0x5000 is stored
  // as 5 and reported back as 0x5000, and lower bits are lost. Without its flag, the value passed
  // on is Thread_ptr_null.
  Mword const new_pager = (flags & Qk::Control_set_pager) ? m.pager() >> 12 : Thread_ptr_null;
  Mword const new_handler = (flags & Qk::Control_set_handler) ? m.handler() >> 12 : Thread_ptr_null;

  if (flags & Qk::Control_bind)
    {
      Item_cap const c(tag, utcb);
      if (c.status() == Item_cap::Missing || c.status() == Item_cap::Not_object)
        return ipc_error(utcb, Qk::Ipc_send_overflow);
      Task *const t = c.object<Task>();
      if (!t)
        return error_tag(Qk::QK_EINVAL);
      if (!c.has_rights(Qk::Cap_right_ctl))
        return error_tag(Qk::QK_EPERM);
      if (!(t->perm() & Task::Perm_bind))
        return error_tag(Qk::QK_EINVAL);
      if (!bind(t, m.utcb_addr()))
        return error_tag(Qk::QK_EINVAL);
    }

  // The reply reports the previous values, so they are taken before control() replaces them.
  Mword const old_pager = pager();
  Mword const old_handler = exc_handler();
  if (Qk::Err const r = control(new_pager, new_handler))
    return error_tag(r);

  if (flags & Qk::Control_alien)
    set_alien(m.alien() & Qk::Control_alien);

  // May be the same UTCB as m. Writing the reply overwrites the request, so nothing may be read
  // from m after this point.
  Qk::Thread_msg const r(out);
  r.op() = 0;
  r.pager() = old_pager << 12;
  r.handler() = old_handler << 12;
  return qk_msgtag_t(0, 3, 0, 0);
}

void Thread_object::set_alien(bool on)
{
  Proc::Status const s = Proc::cli_save();
  // Turning alien on also clears a leftover Thread_dealien; turning it off leaves that bit alone.
  if (on)
    xcpu_state_change(~Mword(Thread_dealien), Thread_alien);
  else
    xcpu_state_change(~Mword(Thread_alien), 0);
  Proc::sti_restore(s);
}

// ---- ex_regs ----

qk_msgtag_t Thread_object::sys_ex_regs(qk_msgtag_t tag, Qk::Utcb const *utcb, Qk::Utcb *out)
{
  if (tag.words() != 3)
    return error_tag(Qk::QK_EINVAL);
  Mword old_ip, old_sp;
  Qk::Thread_msg const m(utcb);
  ex_regs(m.ip(), m.sp(), m.op(), &old_ip, &old_sp);
  Qk::Thread_msg const r(out);
  r.op() = 0;
  r.ip() = old_ip;
  r.sp() = old_sp;
  return qk_msgtag_t(0, 3, 0, 0);
}

void Thread_object::ex_regs(Mword ip, Mword sp, Mword flags, Mword *old_ip, Mword *old_sp)
{
  // Lives on this stack and is filled in by the home CPU, so the call below must have finished
  // before the old values are read.
  Ex_regs_args a{ip, sp, flags, 0, 0};
  Proc::Status const s = Proc::cli_save();
  (void)exec_on_home_cpu(
    [](Thread *t, void *p) -> Mword {
      static_cast<Thread_object *>(t)->ex_regs_locally(static_cast<Ex_regs_args *>(p));
      return 0;
    },
    &a);
  Proc::sti_restore(s);
  if (old_ip)
    *old_ip = a.old_ip;
  if (old_sp)
    *old_sp = a.old_sp;
}

void Thread_object::revive()
{
  // Still on its way out: its kernel stack is in the kill path.
  if (state() & Thread_suspended)
    return;
  state_change(~Mword(Thread_dead), Thread_ready);
  // A thread without a home CPU has no run queue to enter; it only becomes ready in its state.
  if (home_cpu() != Per_cpu_data::Invalid_cpu)
    Sched_context::rq.cpu(home_cpu()).enqueue_tail(sched());
}

void Thread_object::ex_regs_locally(Ex_regs_args *a)
{
  // A running thread's user stack pointer is in the banked registers, not in the frame. They are
  // saved before the frame is read and loaded again after it is changed.
  bool const self = current() == this;
  if (self)
    save_user_banked();

  Trap_state *const r = regs();
  // With an exception continuation set, the frame's pc points into the kernel stub and the user's
  // real pc is in the continuation.
  bool const pending = exc_cont_ip() != No_continuation;
  a->old_ip = pending ? exc_cont_ip() : r->pc;
  a->old_sp = r->usp;

  // Cancel wakes a living thread even inside an exception. Without it, a thread in an exception
  // keeps its registers and the caller only learns the old values. A dead thread is revived either
  // way.
  if (a->flags & Qk::Ex_regs_cancel)
    {
      if (state() & Thread_dead)
        revive();
      else
        {
          state_add(Thread_ready | Thread_cancel);
          if (home_cpu() != Per_cpu_data::Invalid_cpu)
            Sched_context::rq.cpu(home_cpu()).enqueue_tail(sched());
        }
    }
  else if (state() & Thread_in_exception)
    return;
  else if (state() & Thread_dead)
    revive();

  // A kill is under way: the frame leads to the kill stub in a privileged
  // mode, and a new ip there would run user code with that mode.
  if (state() & Thread_suspended)
    return;

  // Skipped if a continuation exists already: a second one would save the stub's address as the
  // user's pc and lose the real one.
  if ((a->flags & Qk::Ex_regs_trigger_exception) && exc_cont_ip() == No_continuation)
    {
      set_exc_cont(r->pc, r->psr);
      r->pc = Vector_page::Exc_trigger_stub;
      r->psr = Psr_kernel_stub;
    }

  if (a->ip != Thread_ptr_null)
    {
      // After a trigger the new ip belongs in the continuation. With pc 0x8000, a trigger and ip
      // 0x9000, old_ip is 0x8000, the continuation ends at 0x9000 and the frame still points at
      // the stub.
      if (exc_cont_ip() != No_continuation)
        set_exc_cont(a->ip, exc_cont_psr());
      else
        r->pc = a->ip;
    }
  if (a->sp != Thread_ptr_null)
    r->usp = a->sp;

  if (self)
    load_user_banked();
}

// ---- switch and statistics ----

qk_msgtag_t Thread_object::sys_switch(Qk::Utcb *out)
{
  Context *const cur = current();
  // Switching to oneself or to a thread of another CPU does nothing and answers with no words.
  if (cur == this || home_cpu() != current_cpu())
    return qk_msgtag_t(0, 0, 0, 0);

  Qk::Thread_msg const r(out);
  r.time_lo() = 0;
  r.time_hi() = 0;
  if (state() & Thread_ready_mask)
    {
      Context::Switch_result const r = cur->switch_exec_locked(this, Not_helping);
      if (r == Switch_resched && !Sched_context::rq.current().schedule_in_progress)
        cur->schedule();
      return qk_msgtag_t(0, 2, 0, 0);
    }

  Timeout const &ts = Sched_context::rq.current().timeslice_timeout();
  Unsigned64 const now = Kip_clock::now();
  // The comparison keeps the unsigned subtraction from wrapping once the slice has run out. With
  // wakeup 5000 and now 4200, 800 is left; at now 5000 or later it is 0.
  Unsigned64 const left = ts.is_set() && ts.wakeup() > now ? ts.wakeup() - now : 0;
  r.time_lo() = Mword(left);
  r.time_hi() = Mword(left >> 32);
  cur->schedule();
  return qk_msgtag_t(0, 2, 0, 0);
}

qk_msgtag_t Thread_object::sys_stats(Qk::Utcb *out)
{
  // Consumed time is 64 bits wide and is returned in two words: 0x100000005 gives low 5 and high
  // 1.
  Unsigned64 t = 0;
  Proc::Status const s = Proc::cli_save();
  (void)exec_on_home_cpu(
    [](Thread *th, void *p) -> Mword {
      *static_cast<Unsigned64 *>(p) = th->consumed_time();
      return 0;
    },
    &t);
  Proc::sti_restore(s);
  Qk::Thread_msg const r(out);
  r.time_lo() = Mword(t);
  r.time_hi() = Mword(t >> 32);
  return qk_msgtag_t(0, 2, 0, 0);
}

// ---- deletion IRQ, senders, vCPU area, thread-ID register ----

qk_msgtag_t Thread_object::sys_register_del_irq(qk_msgtag_t tag, Qk::Utcb *utcb)
{
  Item_cap const c(tag, utcb);
  if (c.status() == Item_cap::Missing)
    return error_tag(Qk::QK_EINVAL);
  if (c.is_void() || c.status() == Item_cap::Not_object)
    return ipc_error(utcb, Qk::Ipc_send_overflow);
  Irq_base *const irq = c.iface() ? irq_of(c.iface()) : nullptr;
  if (!irq)
    return error_tag(Qk::QK_EINVAL);
  if (!c.has_rights(Qk::Cap_right_w))
    return error_tag(Qk::QK_EPERM);
  if (!register_delete_irq(irq))
    return error_tag(Qk::QK_EBUSY);
  return qk_msgtag_t(0, 0, 0, 0);
}

qk_msgtag_t Thread_object::sys_modify_senders(qk_msgtag_t tag, Qk::Utcb const *utcb)
{
  Prio_list *const l = sender_list();
  // A set cursor means another walk is paused in its interrupt window; the list has room for just
  // one.
  if (l->cursor())
    return error_tag(Qk::QK_EBUSY);
  unsigned const words = tag.words();
  if (words < 5)
    return qk_msgtag_t(0, 0, 0, 0);

  // Each rule takes four words after the opcode. With 10 words, n is 2: mr[1] to mr[8] are copied
  // and mr[9] is ignored.
  int const n = int((words - 1) / 4);
  // A private copy, so that every sender meets the same rules even if the UTCB changes during an
  // interrupt window.
  Mword rules[Qk::Utcb_mrs];
  for (unsigned i = 1; i < 1 + 4 * unsigned(n); ++i)
    rules[i - 1] = utcb->mr[i];

  unsigned count = 0;
  for (Prio_list_elem *e = l->first(); e;)
    {
      Sender::of(e)->modify_label(rules, n);
      e = Prio_list::next(e);
      if (e && ++count % Modify_senders_batch == 0)
        {
          // The list may change while interrupts are open, so the walk continues from the list's
          // cursor and not from the old e. Clearing the cursor afterwards lets the next call in.
          l->set_cursor(e);
          Context::interrupt_window();
          e = l->cursor();
          l->set_cursor(nullptr);
        }
    }
  return qk_msgtag_t(0, 0, 0, 0);
}

// ---- vCPU ----

Qk::Err Thread_object::take_vcpu_user_task(Vcpu_state *v)
{
  Mword const sel = v->user_task;
  if (!(sel & (Vcpu_state::Sel_flags | Vcpu_state::Sel_self)))
    {
      // An empty slot or an object of another kind gives null, which clears the user task and
      // still succeeds. The lack shows up later as QK_ENOENT, when a map or a user-mode resume
      // needs the task.
      Cap_slot const *const s = task()->slot(sel >> QK_CAP_SHIFT);
      Task *const t = (s && !s->empty()) ? kobject_cast<Task>(s->obj()) : nullptr;
      if (t && !(s->rights() & Qk::Cap_right_ctl))
        return Qk::QK_EPERM;
      set_vcpu_user_task(t);
      v->user_task = sel | Vcpu_state::Sel_taken;
    }
  else if ((sel & Vcpu_state::Sel_flags) == Vcpu_state::Sel_drop)
    set_vcpu_user_task(nullptr);
  return Qk::QK_EOK;
}

qk_msgtag_t Thread_object::map_to_vcpu_user_task(qk_msgtag_t tag, Qk::Utcb *utcb)
{
  unsigned const words = tag.words();
  unsigned const items = tag.items();
  // Items follow the plain words, two registers each. With 1 word and 2 items they occupy mr[1] to
  // mr[4], and the sum of 5 must fit the UTCB.
  if (words + 2 * items > Qk::Utcb_mrs)
    return error_tag(Qk::QK_EINVAL);
  for (unsigned i = 0; i < items; ++i)
    {
      // Looked up again for every item: a map may open interrupts.
      Task *const to = vcpu_user_task();
      if (!to)
        return error_tag(Qk::QK_ENOENT);
      Mword res = 0;
      if (!Task::map_locked(task(), Qk_fpage(utcb->mr[words + 2 * i + 1]), to,
                            utcb->mr[words + 2 * i], &res))
        return error_tag(Qk::QK_ENOENT);
      // The low byte of the result is an IPC error code. Items mapped before the failing one stay
      // mapped.
      if (Mword const e = res & 0xff)
        return ipc_error(utcb, e);
    }
  return qk_msgtag_t(0, 0, 0, 0);
}

qk_msgtag_t Thread_object::sys_vcpu_resume(qk_msgtag_t tag, Qk::Utcb *utcb)
{
  Vcpu_state *const v = vcpu_state();
  if (current() != this || !v)
    return error_tag(Qk::QK_EINVAL);

  if (Qk::Err const e = take_vcpu_user_task(v); e != Qk::QK_EOK)
    return error_tag(e);
  if (tag.items())
    if (qk_msgtag_t const r = map_to_vcpu_user_task(tag, utcb); r.raw)
      return r;

  // Read once, because user code shares this area: all decisions below must rest on the same
  // flags.
  Unsigned16 const saved = v->saved_flags;
  if ((saved & Vcpu_state::F_events) && (v->sticky & Vcpu_state::S_senders_pending))
    {
      // A waiting sender comes first: its message goes to the entry
      // instead of resuming.
      Trap_state *const ipc = vcpu_ipc_regs(v);
      ipc->r[0] = qk_msgtag_t().raw;
      do_ipc(qk_msgtag_t(), 0, nullptr, true, nullptr, Poll_timeouts, ipc, 0);
      bool const failed = qk_msgtag_t(ipc->r[0]).has_error();
      // A poll that finds no sender after all also goes to the entry, with the error left in the
      // tag. Other failures fall through to the normal resume.
      if (!failed || (this->utcb()->error & Qk::Ipc_error_mask) == Qk::Ipc_recv_timeout)
        {
          v->saved.error |= Vcpu_state::Error_event;
          // Coming from user mode, the entry starts on its own stack; otherwise it goes on using
          // the interrupted one.
          vcpu_point_at_entry((saved & Vcpu_state::F_user) ? v->entry_sp : v->saved.usp);
          regs()->r[0] = vcpu_state_user();
          return_to_user();
        }
    }

  v->flags = saved;
  // Does not come back, so everything below deals with a resume into the user task.
  if (!(saved & Vcpu_state::F_user))
    task()->resume_vcpu(this, false);

  Task *const user = vcpu_user_task();
  if (!user || !user->existence_lock.valid())
    return error_tag(Qk::QK_ENOENT);
  if (saved & Vcpu_state::F_fpu)
    state_del(Thread_vcpu_fpu_disabled);
  else
    {
      state_add(Thread_vcpu_fpu_disabled);
      Fpu::disable();
    }
  // The user task's thread-ID value replaces the thread's own, which stays available in
  // own_tpidruro.
  set_tpidruro(v->user_tpidruro);
  load_tpidruro();
  user->resume_vcpu(this, true);
}

qk_msgtag_t Thread_object::sys_vcpu_control(qk_msgtag_t tag, Qk::Utcb const *utcb)
{
  Qk::Thread_msg const msg(utcb);
  if (tag.words() < 2 || !msg.vcpu_state())
    return error_tag(Qk::QK_EINVAL);
  if (msg.op() & Qk::Vcpu_control_ext)
    return error_tag(Qk::QK_ENOSYS);
  Address const u = msg.vcpu_state();
  if (!bound_to_user_task())
    return error_tag(Qk::QK_EINVAL);
  Ku_mem const *const m = task()->find_ku_mem(u, sizeof(Vcpu_state));
  if (!m)
    return error_tag(Qk::QK_EINVAL);

  // The kernel's address of the same memory, at the same offset: u 0x10400 in an area at 0x10000
  // lies 0x400 past k_addr. The lookup above covers the whole structure, not just its start.
  Address const k = reinterpret_cast<Address>(m->k_addr) + (u - m->u_addr);
  Proc::Status const s = Proc::cli_save();
  set_vcpu_state(u, k);
  auto *const v = reinterpret_cast<Vcpu_state *>(k);
  v->magic = Vcpu_state::Magic;
  v->own_tpidruro = tpidruro();
  // Comes last, so the area has its magic and thread-ID value before the vCPU bit is set.
  xcpu_state_change(~Mword(0), Thread_vcpu_enabled);
  Proc::sti_restore(s);
  return qk_msgtag_t(0, 0, 0, 0);
}

qk_msgtag_t Thread_object::sys_set_tpidruro(qk_msgtag_t tag, Qk::Utcb const *utcb)
{
  if (tag.words() < 2)
    return error_tag(Qk::QK_EINVAL);
  Mword const v = Qk::Thread_msg(utcb).tpidruro();
  set_tpidruro(v);
  if (Vcpu_state *const area = vcpu_state())
    area->own_tpidruro = v;
  // The hardware register holds the running thread's value; for another thread only the stored one
  // changes.
  if (current() == this)
    load_tpidruro();
  return qk_msgtag_t(0, 0, 0, 0);
}
