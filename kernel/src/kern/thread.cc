#include "thread.h"

#include <cstring>

#include "arm/cpu.h"
#include "arm/vector_page.h"
#include "cpu_lock.h"
#include "irq_chip.h"
#include "irq_chip_soft.h"
#include "kstdio.h"
#include "mem_layout.h"
#include "mem_space.h"
#include "page.h"
#include "panic.h"
#include "proc.h"
#include "qk/utcb.h"
#include "ram_quota.h"
#include "ready_queue.h"
#include "task.h"

Kobject_typeinfo const Thread::typeinfo = Kobject_typeinfo::of<Thread, Kobject>();

namespace {

// The deletion chip: an IRQ attached to it hangs on a thread (its pin)
// and is triggered when that thread dies. It has no hardware to drive.
class Del_irq_chip final : public Irq_chip_virt
{
public:
  [[nodiscard]] char const *chip_type() const override { return "Bound"; }

  void unbind(Irq_base *irq) override
  {
    reinterpret_cast<Thread *>(irq->pin())->clear_del_irq(irq);
    Irq_chip::unbind(irq);
  }
};

Del_irq_chip del_irq_chip;

constexpr Mword Space_lock_bit = 2;

}

// ---- construction ----

Thread::Thread(Ram_quota *q)
: _pager(Thread_ptr_null), _exc_handler(Thread_ptr_null), _quota(q), _magic(Magic)
{
  prepare_start();

  assert(state(false) == 0);
  _ref_cnt = 1;
  set_space(Mem_space::kernel_space());
  state_add(Thread_dead);
}

void Thread::prepare_start()
{
  Trap_state *const r = regs();
  std::memset(&r->r[0], 0, Return_frame_words * sizeof(Mword));
  r->psr = Psr_user;
  // An exception trigger of the former life is gone with it.
  set_exc_cont(No_continuation, 0);
  prepare_switch_frame(user_invoke);
}

Thread::~Thread()
{
  fpu_free_state();
  assert(!sched_context()->queued());
}

// ---- binding ----

Thread::Space_lock::Space_lock(Thread *t) : _w(t->space_word()), _irq(Proc::cli_save())
{
  while (__atomic_fetch_or(_w, Space_lock_bit, __ATOMIC_ACQUIRE) & Space_lock_bit)
    Proc::pause();
}

Thread::Space_lock::~Space_lock()
{
  __atomic_fetch_and(_w, ~Space_lock_bit, __ATOMIC_RELEASE);
  Proc::sti_restore(_irq);
}

bool Thread::bound_to_user_task() const
{
  Mem_space const *const s = space();
  return s && s != Mem_space::kernel_space();
}

Task *Thread::task() const
{
  if (!bound_to_user_task())
    return Kernel_task::kernel_task();
  return static_cast<Task *>(space());
}

bool Thread::bind(Task *task, Address u)
{
  if (u & 7)
    return false;
  Ku_mem const *const m = task->find_ku_mem(u, sizeof(Qk::Utcb));
  if (!m)
    return false;

  Space_lock guard(this);
  if (bound_to_user_task())
    return false;
  set_space(task->mem_space());
  task->inc_ref();
  set_utcb(u, reinterpret_cast<Address>(m->k_addr) + (u - m->u_addr));
  set_tpidrurw(u);
  set_tpidruro(u);
  return true;
}

void Thread::unbind()
{
  assert((!(state(false) & Thread_dead) && current() == this)
         || ((state(false) & Thread_dead) && current() != this));

  Task *old = nullptr;
  {
    Space_lock guard(this);
    if (bound_to_user_task())
      old = static_cast<Task *>(space());
    set_space(Mem_space::kernel_space());
    // The vCPU state area lies in the task's kernel-user memory.
    state_del(Thread_vcpu_enabled);
    set_vcpu_state(0, 0);
    if (current() == this && old)
      Mem_space::kernel_space()->make_current(cpu(), Cpu::online_mask());
  }
  if (old && old->dec_ref())
    delete old;
}

// ---- pager, handler, deletion IRQ ----

Qk::Err Thread::control(Mword pager, Mword exc_handler)
{
  if (pager != Thread_ptr_null)
    _pager = pager;
  if (exc_handler != Thread_ptr_null)
    _exc_handler = exc_handler;
  return Qk::QK_EOK;
}

bool Thread::register_delete_irq(Irq_base *irq)
{
  if (del_irq())
    return false;

  if (Irq_chip *c = irq->chip())
    c->unbind(irq);
  irq->set_chip(&del_irq_chip, reinterpret_cast<Mword>(this));

  Irq_base *expected = nullptr;
  if (!__atomic_compare_exchange_n(&_del_irq, &expected, irq, false, __ATOMIC_ACQ_REL,
                                   __ATOMIC_ACQUIRE))
    {
      // Another one was registered meanwhile; the chip's unbind leaves
      // that one's word alone.
      del_irq_chip.unbind(irq);
      return false;
    }
  return true;
}

void Thread::clear_del_irq(Irq_base *irq)
{
  Irq_base *expected = irq;
  (void)__atomic_compare_exchange_n(&_del_irq, &expected, nullptr, false, __ATOMIC_ACQ_REL,
                                    __ATOMIC_ACQUIRE);
}

// ---- references and death ----

void Thread::release(Reap_list &reap)
{
  if (!dec_ref())
    return;
  __atomic_store_n(&_ref_cnt, 1, __ATOMIC_SEQ_CST);
  initiate_deletion(reap);
}

Mword Thread::exec_on_home_cpu(Remote_fn fn, void *arg)
{
  if (home_cpu() == current_cpu())
    return fn(this, arg);

  struct Call
  {
    Remote_fn fn;
    void *arg;
    Mword result;
  } c{fn, arg, 0};
  auto const run = [](Drq *, Context *target, Mword a) -> unsigned {
    Call *const call = reinterpret_cast<Call *>(a);
    call->result = call->fn(static_cast<Thread *>(target), call->arg);
    return 0;
  };
  (void)drq(current()->own_drq(), run, reinterpret_cast<Mword>(&c), Drq::Wait);
  return c.result;
}

bool Thread::kill()
{
  Proc::Status const s = Proc::cli_save();
  (void)exec_on_home_cpu([](Thread *t, void *) -> Mword { return t->kill_locally(); }, nullptr);
  Proc::sti_restore(s);
  return true;
}

bool Thread::kill_locally()
{
  if (state() & (Thread_dead | Thread_suspended))
    {
      if ((state() & Thread_ready_mask) && home_cpu() != Per_cpu_data::Invalid_cpu)
        Sched_context::rq.cpu(home_cpu()).enqueue(sched());
      return true;
    }

  inc_ref();
  state_add(Thread_cancel | Thread_suspended | Thread_ready);
  Trap_state *const r = regs();
  r->pc = Vector_page::Kill_stub;
  r->psr = Psr_kernel_stub;
  if (home_cpu() != Per_cpu_data::Invalid_cpu)
    Sched_context::rq.cpu(home_cpu()).enqueue(sched());
  return true;
}

void Thread::leave_and_kill_myself()
{
  assert(current() == this);
  assert(cpu_lock.test());

  Ipc_timeout::dequeue_armed(this);
  Ready_queue_fp &q = Sched_context::rq.current();
  if (sched() != sched_context())
    switch_sched(sched_context(), &q);

  Sender::abort_senders(&_sender_list, Context::interrupt_window);
  if (Prio_list *w = wait_queue())
    sender_dequeue(w);

  if (Qk::Utcb *u = utcb())
    u->free_marker = 0;

  if (state() & Thread_fpu_owner)
    fpu_release();
  if (state() & Thread_vcpu_enabled)
    vcpu_leave_user();

  unbind();
  set_vcpu_user_task(nullptr);

  // Dead, and still suspended until the kernel context has given the
  // thread a fresh start: a revival before that would resume it here.
  state_add(Thread_dead);
  q.dequeue(sched());

  if (Irq_base *irq = __atomic_exchange_n(&_del_irq, nullptr, __ATOMIC_ACQ_REL))
    irq->hit();

  wait_for_grace_period();

  state_del(Thread_ready_mask);
  q.dequeue(sched());
  if (q.current_sched() == sched())
    q.invalidate_current();
  apply_pending_state();
  leave_pending_list(Per_cpu_data::Invalid_cpu);

  // Requests that came in meanwhile are answered before the thread goes.
  (void)drq_q().handle_requests();
  auto const finish = [](Drq *, Context *, Mword a) -> unsigned {
    Thread *const to_delete = reinterpret_cast<Thread *>(a);
    assert_as(!to_delete->sched_context()->queued(), "!to_delete->in_ready_list()");
    // Its capabilities may outlive it: an exchange of registers then
    // starts it like a new thread.
    to_delete->prepare_start();
    to_delete->state_del(Thread_suspended);
    if (to_delete->dec_ref())
      delete to_delete;
    // Nobody waits for an answer: the thread is gone.
    return Drq::No_answer;
  };
  (void)kernel_context_drq(finish, reinterpret_cast<Mword>(this));
  panic("Im dead");
}

// ---- waiting ----

void Thread::wait_for_grace_period()
{
  Proc::Status const s = Proc::cli_save();
  // A CPU's kernel context has nothing to switch to: it stays ready and
  // lets the ticks run the grace period.
  bool const idle = this == Context::kernel_context(current_cpu());
  if (idle)
    state_add(Thread_lock_wait);
  else
    state_change(~Mword(Thread_ready), Thread_lock_wait);
  Rcu::call(rcu_item(), Context::rcu_unblock);
  while (state() & Thread_lock_wait)
    if (idle)
      {
        Proc::sti();
        Proc::pause();
        Proc::cli();
      }
    else
      {
        // A cancel or a kill makes the thread ready meanwhile; it still
        // waits, or schedule() would return at once and spin here with
        // interrupts off, so that the grace period never ends.
        state_del_while(Thread_ready, Thread_lock_wait);
        schedule();
      }
  Proc::sti_restore(s);
}

// ---- migration ----

void Thread::migrate(Migration *m)
{
  Proc::Status const s = Proc::cli_save();
  if (Migration *old = migration())
    __atomic_store_n(&old->done, true, __ATOMIC_RELEASE);
  set_migration(m);
  if (check_for_current_cpu())
    {
      if (current() == this && m->cpu != current_cpu())
        (void)move_by_kernel_context();
      else
        apply_migration(m);
    }
  else
    Pending_rqq::enqueue(this);
  Proc::sti_restore(s);
  while (!__atomic_load_n(&m->done, __ATOMIC_ACQUIRE))
    Proc::pause();
}

void Thread::apply_migration(Migration *m)
{
  unsigned const home = home_cpu();
  bool const placed = home != Per_cpu_data::Invalid_cpu;
  if (placed && home != m->cpu)
    {
      (void)initiate_migration();
      return;
    }

  set_migration(nullptr);
  Sched_context *const sc = sched_context();
  Ready_queue_fp *const q = placed ? &Sched_context::rq.cpu(home) : nullptr;
  bool const queued = q && sc->queued();
  if (queued)
    q->dequeue(sc);
  sc->set(m->sched_param);
  if (!placed)
    {
      leave_pending_list(m->cpu);
      set_cpu(m->cpu);
    }
  if (queued || (!placed && (state() & Thread_ready_mask)))
    {
      if (m->cpu == current_cpu())
        Sched_context::rq.cpu(m->cpu).enqueue_tail(sc);
      else
        // A first placement elsewhere: only that CPU touches its queue.
        Pending_rqq::enqueue(this);
    }
  __atomic_store_n(&m->done, true, __ATOMIC_RELEASE);
}

bool Thread::initiate_migration()
{
  Migration *const m = migration();
  if (!m)
    return false;
  if (m->cpu == home_cpu())
    {
      apply_migration(m);
      return false;
    }

  set_migration(nullptr);
  if (state() & Thread_fpu_owner)
    spill_fpu();
  // The armed timeout keeps its deadline and is queued again on the new CPU.
  if (Timeout *t = armed_timeout())
    t->reset();
  Ready_queue_fp &q = Sched_context::rq.cpu(home_cpu());
  q.dequeue(sched());
  if (q.current_sched() == sched())
    q.invalidate_current();
  sched_context()->set(m->sched_param);
  state_add(Thread_finish_migration);
  leave_pending_list(m->cpu);
  __atomic_store_n(&m->done, true, __ATOMIC_RELEASE);
  Pending_rqq::enqueue(this);
  return false;
}

// Every context with a migration request is a thread.
bool Context::migrate_running()
{
  return static_cast<Thread *>(this)->move_by_kernel_context();
}

// The running thread cannot leave its own stack.
bool Thread::move_by_kernel_context()
{
  auto const move = [](Drq *, Context *, Mword a) -> unsigned {
    (void)reinterpret_cast<Thread *>(a)->initiate_migration();
    return Drq::Need_resched | Drq::No_answer;
  };
  return kernel_context_drq(move, reinterpret_cast<Mword>(this));
}

void Thread::finish_migration()
{
  set_cpu(current_cpu());
  if (Timeout *t = armed_timeout())
    static_cast<Ipc_timeout *>(t)->move_here();
}

// ---- sender part ----

void Thread::ipc_receiver_aborted()
{
  receiver_aborted(utcb());
  // The send fails with the error just written.
  if (home_cpu() == current_cpu())
    {
      state_add(Thread_transfer_failed);
      activate();
    }
  else
    xcpu_state_change(~Mword(0), Thread_transfer_failed | Thread_ready);
}

void Thread::modify_label(Mword const *rules, int n)
{
  _label = modified_label(_label, rules, n);
}

// ---- first entry ----

void Thread::prepare_user_entry(Mword kip_phys, Mword kip_word)
{
  Trap_state *const r = regs();
  for (Mword &w : r->r)
    w = 0;
  if (space()->is_pager0_space())
    r->r[0] = kip_phys;
  r->r[1] = kip_word;

  auto const entry_psr = [](Mword psr) { return (psr & ~Psr_entry_clear) | Psr_entry_set; };
  if (exc_cont_ip() != No_continuation)
    set_exc_cont(exc_cont_ip(), entry_psr(exc_cont_psr()));
  else if (r->from_user())
    r->psr = entry_psr(r->psr);
  // Else a kill before the first run points the frame at the kill stub,
  // which must keep its privileged status with interrupts masked.
}

// ---- names ----

char const *Thread::state_name(Mword bit, char (&buf)[16])
{
  static char const *const names[] = {
    "ready", "drq_rdy", "send", "rcv_wait", "rcv_in_progr", "transfer", nullptr, "cancel",
    "timeout", "dead", "suspended", nullptr, "migrate", "resched", nullptr, "fpu",
    "alien", "dealien", "exc_progr", nullptr, "drq", "lock_wait", "vcpu", "vcpu_user",
    "vcpu_fpu_disabled", "vcpu_ext",
  };
  if (bit && !(bit & (bit - 1)))
    {
      unsigned const i = __builtin_ctz(bit);
      if (i < sizeof(names) / sizeof(names[0]) && names[i])
        return names[i];
    }
  snprintf(buf, sizeof(buf), "<0x%lx>", static_cast<unsigned long>(bit));
  return buf;
}

// ---- the system-call entries' view ----

Mword Thread_syscall_context::state() const
{
  return current_thread()->state();
}

bool Thread_syscall_context::vcpu_irqs_enabled() const
{
  Vcpu_state const *const v = current_thread()->vcpu_state();
  return v && (v->flags & Vcpu_state::F_events);
}

Kobject_iface *Thread_syscall_context::self()
{
  return static_cast<Kobject *>(current_thread());
}

Kobject_iface *Thread_syscall_context::take_reply_cap(Mword *rights)
{
  Thread *const t = current_thread();
  Mword const c = t->reply_cap();
  t->set_reply_cap(0);
  *rights = c & 3;
  Thread *const partner = reinterpret_cast<Thread *>(c & ~Mword(3));
  return partner ? static_cast<Kobject *>(partner) : nullptr;
}

Obj_space *Thread_syscall_context::obj_space()
{
  return current_thread()->task()->obj_space();
}

Mword Thread_syscall_context::cap_entry(Mword index)
{
  return Obj_space::current_entry(index);
}

Qk::Utcb *Thread_syscall_context::utcb()
{
  return current_thread()->utcb();
}

void Thread_syscall_context::set_mem_op_active(bool on)
{
  current_thread()->set_mem_op_active(on);
}

bool Thread_syscall_context::access_user(Address addr, unsigned width, Mword *value, bool write)
{
  return current_thread()->access_user(addr, width, value, write);
}
