#pragma once
// A context: every flow of control in the kernel, user thread or a CPU's
// kernel thread. The record sits at the bottom of a 4 KiB block whose top
// holds the kernel stack, so the running context is the stack pointer with
// its low 12 bits cleared. Switches, scheduling and the helping of lock
// owners all run with interrupts disabled on the CPU that executes them.

#include "arm/fpu.h"
#include "cpu_lock.h"
#include "drq.h"
#include "panic.h"
#include "per_cpu_data.h"
#include "rcupdate.h"
#include "sched_context.h"
#include "spin_lock.h"
#include "stack_pointer.h"
#include "thread_state.h"
#include "trap_state.h"
#include "types.h"

class Mem_space;
class Ready_queue_fp;
class Switch_lock;
class Timeout;
struct Migration;

class Context
{
  friend class Switch_lock;

public:
  static constexpr Address Size = 4096;
  // The words of the user return frame at the top of the block.
  static constexpr unsigned Return_frame_words = 18;

  // Results of a switch.
  enum Switch_result : unsigned
  {
    Switch_ok = 0,       // ran again with nothing to do, or resumed away from home
    Switch_resched = 1,  // ran again and must reschedule
    Switch_refused = 2,  // the target runs under a lock elsewhere or is not ready
  };

  enum Helping_mode : unsigned
  {
    Not_helping = 1,     // the target's helper becomes the target itself
    Ignore_helping = 2,  // the target's helper stays
  };

  // Values of _running_under_lock.
  enum : Mword
  {
    Not_under_lock = 0,
    Claimed_by_helper = 1,
    Running_under_lock = 2,
  };

  // Kernel stack just below the return frame, helped by nobody, its own
  // scheduling context current; not placed on any CPU yet.
  Context();
  virtual ~Context() = default;
  Context(Context const &) = delete;
  Context &operator=(Context const &) = delete;

  // Completes a migration on the new CPU, when switched in there.
  virtual void finish_migration() = 0;
  // Leaves the old CPU for a requested migration, run there from its
  // pending list; true asks for a reschedule.
  virtual bool initiate_migration() = 0;

  // The queue of cross-CPU requests to a context; its owner is the
  // context whose block holds it.
  class Drq_q : public Spin_list_head
  {
  public:
    [[nodiscard]] Context *owner() { return Context::of(this); }
    // Executes rq, taken off this queue (or given directly when local);
    // true asks for a reschedule.
    [[nodiscard]] bool execute_request(Drq *rq, bool local);
    // Executes every queued request.
    [[nodiscard]] bool handle_requests();
  };

  // A CPU's list of contexts whose parked state changes, requests or
  // migration that CPU must look at.
  class Pending_rqq : public Spin_list_head
  {
  public:
    static Per_cpu<Pending_rqq> rq;

    // Puts c on its home CPU's list and signals that CPU.
    static void enqueue(Context *c);
    // Drains this list on its own CPU; a running context with a migration
    // request is left in *migrating. True asks for a reschedule.
    [[nodiscard]] bool wakeup(Context **migrating);
  };

  // The context whose block holds the address (a scheduling context).
  [[nodiscard]] static Context *of(void const *p)
  { return reinterpret_cast<Context *>(reinterpret_cast<Address>(p) & ~(Size - 1)); }

  // ---- switching ----

  // Runs t on this CPU instead of the caller, which must be current().
  [[nodiscard]] Switch_result switch_exec_locked(Context *t, Helping_mode mode);
  // Runs the owner of lock on the caller's CPU (the caller becomes the
  // owner's helper) as long as expected still owns the lock.
  [[nodiscard]] Switch_result switch_exec_helping(Context *owner, Switch_lock const *lock,
                                                  Context const *expected);
  // Run by a context switched in on its home CPU: finish a migration, the
  // queued cross-CPU requests; true asks for a reschedule.
  [[nodiscard]] bool handle_drq();
  // On the new context, after the stack switch: the previous one no longer
  // runs under its locks; the address space follows the context.
  void switch_space(Context *prev);

  // The first resume address of a context that never ran.
  void prepare_switch_frame(void (*entry)());
  // The next resume address of a context whose kernel stack holds nothing
  // worth keeping: it runs entry at the top of its stack, below the entry
  // frame, when it is switched to.
  void prepare_resume(void (*entry)());
  // The context waits at entry, prepared by prepare_resume.
  [[nodiscard]] bool resumes_at(void (*entry)()) const;
  // Runs t, which must be ready and run under no lock, on this CPU instead
  // of the caller (current()), as switch_exec_locked(t, Not_helping) does;
  // the caller resumes at the entry of its prepare_resume. When t waits at
  // entry too, with no request, migration or reschedule to see to, its
  // stack is not resumed either: the call returns, the CPU runs t, and the
  // caller, still on its own stack, does the rest of t's entry and leaves
  // for t's user mode. Else it does not return.
  void switch_exec_resume(Context *t, void (*entry)());

  // ---- scheduling ----

  // Makes the context ready and lets it preempt the running one when the
  // priorities allow it.
  void activate();
  // The preemption rule of activate for this context, ready on this CPU:
  // true when it is to run at once instead of current(), its time slice
  // then current; false when it is queued instead.
  [[nodiscard]] bool takes_cpu();
  // Chooses the next context on this CPU and switches to it; called on
  // current().
  void schedule();
  // Replaces the current scheduling context: the old one leaves q, the new
  // one is queued at the end of its round.
  void switch_sched(Sched_context *next, Ready_queue_fp *q);
  // Pending interrupts come in for a moment.
  static void interrupt_window();

  // What the switch does with the FPU enable bit: it follows the owner of
  // the registers, unless a vCPU has its FPU disabled.
  enum class Fpu_action { Keep, Enable, Disable };
  [[nodiscard]] static constexpr Fpu_action fpu_action(bool prev_owns, bool target_owns,
                                                       Mword target_state)
  {
    if (prev_owns)
      return Fpu_action::Disable;
    if (target_owns && !(target_state & Thread_vcpu_fpu_disabled))
      return Fpu_action::Enable;
    return Fpu_action::Keep;
  }

  // The RCU callback of a context waiting for a grace period.
  static bool rcu_unblock(Rcu_item *item);

  // ---- state ----

  // check: the caller holds the CPU lock, as every change of the state
  // does; readers that only look (the debugger) pass false.
  [[nodiscard]] Mword state(bool check = true) const
  {
    if (check)
      assert(cpu_lock.test());
    return _state;
  }
  // Each change is one atomic step: other CPUs change bits of a waiting
  // context's state too (answers of its cross-CPU requests), and a plain
  // read-modify-write here would undo theirs.
  void state_add(Mword bits) { __atomic_fetch_or(&_state, bits, __ATOMIC_SEQ_CST); }
  void state_del(Mword bits) { __atomic_fetch_and(&_state, ~bits, __ATOMIC_SEQ_CST); }
  void state_change(Mword keep_mask, Mword add)
  {
    Mword old = __atomic_load_n(&_state, __ATOMIC_RELAXED);
    while (!__atomic_compare_exchange_n(&_state, &old, (old & keep_mask) | add, true,
                                        __ATOMIC_SEQ_CST, __ATOMIC_RELAXED))
      ;
  }

  // Clears `bits` in one step with the test that `while_set` is set.
  void state_del_while(Mword bits, Mword while_set)
  {
    Mword old = __atomic_load_n(&_state, __ATOMIC_RELAXED);
    while ((old & while_set)
           && !__atomic_compare_exchange_n(&_state, &old, old & ~bits, true, __ATOMIC_SEQ_CST,
                                           __ATOMIC_RELAXED))
      ;
  }

  [[nodiscard]] unsigned cpu() const { return _cpu; }
  void set_cpu(unsigned cpu) { _cpu = cpu; }
  [[nodiscard]] unsigned home_cpu() const { return _home_cpu; }
  void set_home_cpu(unsigned cpu) { _home_cpu = cpu; }

  [[nodiscard]] Mword *kernel_sp() const { return _kernel_sp; }
  // The top 20 words of the block: the entry frame of user-mode entries.
  [[nodiscard]] Trap_state *regs() const
  { return reinterpret_cast<Trap_state *>(reinterpret_cast<Address>(this) + Size) - 1; }

  [[nodiscard]] Context *helper() const { return _helper; }
  void set_helper(Context *h) { _helper = h; }
  [[nodiscard]] Mword lock_cnt() const { return _lock_cnt; }
  void inc_lock_cnt() { ++_lock_cnt; }
  void dec_lock_cnt() { --_lock_cnt; }

  [[nodiscard]] Mword running_under_lock() const
  { return __atomic_load_n(&_running_under_lock, __ATOMIC_ACQUIRE); }
  void set_running_under_lock(Mword v) { __atomic_store_n(&_running_under_lock, v, __ATOMIC_RELEASE); }
  [[nodiscard]] bool cas_running_under_lock(Mword expected, Mword v)
  {
    return __atomic_compare_exchange_n(&_running_under_lock, &expected, v, false,
                                       __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
  }

  [[nodiscard]] Sched_context *sched_context() { return &_sched_context; }
  [[nodiscard]] Sched_context *sched() const { return _sched; }
  void set_sched(Sched_context *s) { _sched = s; }

  // The task's memory space; bit 1 of the word is the lock of a task change.
  [[nodiscard]] Mem_space *space() const
  { return reinterpret_cast<Mem_space *>(_space & ~Mword(3)); }
  void set_space(Mem_space *s) { _space = reinterpret_cast<Mword>(s) | (_space & 2); }
  [[nodiscard]] Mword *space_word() { return &_space; }
  // The vCPU's user task space; bit 0: in use.
  [[nodiscard]] Mword vcpu_user_space_word() const { return _vcpu_user_space; }
  void set_vcpu_user_space_word(Mword w) { _vcpu_user_space = w; }
  // The space this context runs in.
  [[nodiscard]] Mem_space *effective_space() const
  {
    return (_vcpu_user_space & 1) ? reinterpret_cast<Mem_space *>(_vcpu_user_space & ~Mword(1))
                                  : space();
  }

  [[nodiscard]] Fpu::State *fpu_state() const { return _fpu_state; }
  void set_fpu_state(Fpu::State *s) { _fpu_state = s; }

  [[nodiscard]] Mword utcb_user() const { return _utcb_user; }
  [[nodiscard]] Address utcb_kernel() const { return _utcb_kernel; }
  void set_utcb(Mword user, Address kernel) { _utcb_user = user; _utcb_kernel = kernel; }
  [[nodiscard]] Trap_state *utcb_handler() const { return _utcb_handler; }
  void set_utcb_handler(Trap_state *ts) { _utcb_handler = ts; }

  static constexpr Mword No_continuation = ~Mword(0);
  [[nodiscard]] Mword exc_cont_ip() const { return _exc_cont.ip; }
  [[nodiscard]] Mword exc_cont_psr() const { return _exc_cont.psr; }
  void set_exc_cont(Mword ip, Mword psr) { _exc_cont = { ip, psr }; }

  [[nodiscard]] Migration *migration() const { return _migration; }
  void set_migration(Migration *m) { _migration = m; }
  [[nodiscard]] Timeout *armed_timeout() const { return _armed_timeout; }
  void set_armed_timeout(Timeout *t) { _armed_timeout = t; }

  [[nodiscard]] Mword tpidrurw() const { return _tpidrurw; }
  void set_tpidrurw(Mword v) { _tpidrurw = v; }
  [[nodiscard]] Mword tpidruro() const { return _tpidruro; }
  void set_tpidruro(Mword v) { _tpidruro = v; }

  [[nodiscard]] Address vcpu_state_user() const { return _vcpu_state_user; }
  [[nodiscard]] Address vcpu_state_kernel() const { return _vcpu_state_kernel; }
  void set_vcpu_state(Address user, Address kernel)
  { _vcpu_state_user = user; _vcpu_state_kernel = kernel; }

  [[nodiscard]] Rcu_item *rcu_item() { return &_rcu; }

  // Guards the pending masks; other CPUs ask for state changes through them.
  [[nodiscard]] Spin_lock<Unsigned8> &pending_state_lock() { return _pending_state_lock; }
  [[nodiscard]] Mword &pending_add() { return _pending_add; }
  [[nodiscard]] Mword &pending_del() { return _pending_del; }

  // ---- cross-CPU requests ----

  // Another CPU's state change: state := (state & keep_mask) | add, made
  // here when this is the home CPU, else parked for the home CPU.
  void xcpu_state_change(Mword keep_mask, Mword add);
  // Sends drq with func(drq, this, arg) to this context; Drq::Wait (and
  // the caller's own _drq) returns only after the answer. True asks for a
  // reschedule.
  bool drq(Drq *drq, Drq::Request_func *func, Mword arg, Drq::Wait_mode wait);
  // Delivers a request or an answer to this context; true: reschedule.
  [[nodiscard]] bool enqueue_drq(Drq *rq);
  // Runs func(null or the kernel DRQ, kernel context, arg) in this CPU's
  // kernel thread; called on current().
  [[nodiscard]] bool kernel_context_drq(Drq::Request_func *func, Mword arg);
  // Home CPU is this CPU, or the home CPU is not online.
  [[nodiscard]] bool check_for_current_cpu() const;
  // Applies the parked state changes.
  void apply_pending_state();
  // The same where a change parked meanwhile still comes through this
  // CPU's pending list (a context taken off it, or running its requests):
  // mostly nothing is parked, which a look without the lock tells.
  void apply_listed_pending_state()
  {
    if (__atomic_load_n(&_pending_add, __ATOMIC_RELAXED)
        | __atomic_load_n(&_pending_del, __ATOMIC_RELAXED))
      apply_pending_state();
  }
  // Off the home CPU's pending list and over to new_home.
  void leave_pending_list(unsigned new_home);

  [[nodiscard]] Drq *own_drq() { return &_drq; }
  [[nodiscard]] Drq_q &drq_q() { return _drq_q; }
  [[nodiscard]] Spin_list_item *pending_rq() { return &_pending_rq; }

  // The request interrupt (message 1) and the CPU-call interrupt (message
  // 0) on the calling CPU; the second answers whether to reschedule.
  static void handle_request_ipi();
  [[nodiscard]] static bool handle_cpu_call_ipi();

  // The kernel DRQ of every CPU.
  [[nodiscard]] static Kernel_drq &kernel_drq(unsigned cpu) { return _kernel_drq.cpu(cpu); }
  static void init_drq_per_cpu();

  // The kernel (idle) context of every CPU.
  [[nodiscard]] static Context *kernel_context(unsigned cpu) { return _kernel_context.cpu(cpu); }
  static void set_kernel_context(unsigned cpu, Context *c) { _kernel_context.cpu(cpu) = c; }
  static void init_per_cpu() { _kernel_context.init(); }

private:
  struct Exc_cont
  {
    Mword ip;
    Mword psr;
  };

  // Steps common to both switches once the target may run.
  [[nodiscard]] Switch_result do_switch(Context *t);
  // The first of them: this context stays queued while ready; t runs here.
  void leave_cpu_to(Context *t);
  // Board part of the switch: FPU enable bit, user SP and LR, the thread-ID
  // registers and the kernel stack; returns when this context runs again.
  void switch_cpu(Context *t);
  // The same, but this context's stack is dropped: it resumes at the entry
  // of its prepare_resume.
  [[noreturn]] void switch_cpu_resume(Context *t);
  // The registers of switch_cpu that belong to the user side (board only).
  void switch_user_regs(Context *t);
  // switch_cpu for a t that resumes at no kernel stack: the user side and
  // the space only.
  void switch_cpu_direct(Context *t);
  // The interrupt window of Context::schedule; false when the caller was
  // moved to another CPU meanwhile.
  [[nodiscard]] bool schedule_window(Ready_queue_fp &q);
  // Execute the queued cross-CPU requests; true asks for a reschedule.
  [[nodiscard]] bool drain_drq_queue();
  // The migration of the running context, asked for through the pending
  // list; true asks for a reschedule.
  [[nodiscard]] bool migrate_running();
  // Runs rq for this context, at home on cpu; a ready context whose
  // scheduling context left the queue goes back in.
  [[nodiscard]] bool execute_local_drq(Drq *rq, unsigned cpu);
  // Takes rq back off this context's queue; false when it was taken.
  [[nodiscard]] bool take_back_drq(Drq *rq);
  // The requester's wait for its answer on this CPU while nothing but the
  // idle loop is to run; false when the caller must schedule.
  [[nodiscard]] bool wait_for_answer_here();

  Mword _state = 0;
  unsigned _cpu = 0;
  Rcu_item _rcu;
  Spin_lock<Unsigned8> _pending_state_lock;
  Mword _pending_add = 0;
  Mword _pending_del = 0;
  unsigned _home_cpu = Per_cpu_data::Invalid_cpu;
  Mword *_kernel_sp;
  Trap_state *_utcb_handler = nullptr;
  Mword _utcb_user = 0;
  Address _utcb_kernel = 0;
  Mword _space = 0;
  Mword _vcpu_user_space = 0;
  Context *_helper;
  Mword _lock_cnt = 0;
  Sched_context _sched_context;
  Sched_context *_sched;
  Fpu::State *_fpu_state = nullptr;
  Exc_cont _exc_cont = { No_continuation, 0 };
  Migration *_migration = nullptr;
  Timeout *_armed_timeout = nullptr;
  Mword _running_under_lock = Not_under_lock;
  Mword _tpidrurw = 0;
  Mword _tpidruro = 0;
  Address _vcpu_state_user = 0;
  Address _vcpu_state_kernel = 0;
  Drq _drq;
  Drq_q _drq_q;
  Spin_list_item _pending_rq;

  static Per_cpu<Context *> _kernel_context;
  static Per_cpu<Kernel_drq> _kernel_drq;
};

// The running context.
[[nodiscard]] inline Context *current()
{ return reinterpret_cast<Context *>(stack_pointer() & ~(Context::Size - 1)); }

// The CPU that runs the calling code.
[[nodiscard]] inline unsigned current_cpu() { return current()->cpu(); }
