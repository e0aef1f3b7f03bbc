#pragma once
// A thread: a context that runs a user program (or a CPU's kernel thread),
// with the receiver and sender halves of IPC, a kernel-object part, its
// pager and exception handler, a reference count, and the operations that
// change its life: construction, binding to a task, killing and the dying
// thread's own clean-up. The kernel object behind a thread capability
// (thread_object.h) derives from it.

#include "context.h"
#include "ipc_timeout.h"
#include "irq.h"
#include "kobject.h"
#include "prio_list.h"
#include "qk/vcpu.h"
#include "sender.h"
#include "syscall_context.h"
#include "types.h"

class Irq_base;
class Ram_quota;
class Task;
namespace Qk { struct Utcb; }

// The vCPU state area's record is shared with the programs that use it.
using Vcpu_state = Qk::Vcpu_state;

// A request to move a thread to another CPU with new scheduling parameters.
struct Migration
{
  unsigned cpu;
  Mword const *sched_param; // the words of a scheduling-parameter record
  bool done;
};

class Thread : public Context, public Irq_thread, public Kobject
{
public:
  static Kobject_typeinfo const typeinfo;

  // A pager or handler selector that keeps the old value.
  static constexpr Mword Thread_ptr_null = ~Mword(0);

  // Written by the constructor, checked when the object is destroyed.
  static constexpr Mword Magic = 0x74687264;

  // PSR of a new thread's frame and the bits forced at its first entry:
  // user mode, IRQ and FIQ enabled, asynchronous aborts masked.
  static constexpr Mword Psr_user = 0x10;
  static constexpr Mword Psr_entry_clear = 0x1d0;
  static constexpr Mword Psr_entry_set = 0x110;
  // The kernel stubs of the vector page run from this fixed PSR: SVC mode,
  // IRQ and FIQ masked, ARM state, little-endian. Nothing of the user's
  // PSR (E, IT, J, T) may reach a privileged mode.
  static constexpr Mword Psr_kernel_stub = 0xd3;
  // A PSR that a handler's reply or a vCPU gives the thread: user mode,
  // IRQ and FIQ enabled, asynchronous aborts masked; T and the condition
  // flags are kept.
  static constexpr Mword Psr_given_clear = 0xdf;
  static constexpr Mword Psr_given_set = 0x110;

  // Offset of the KIP word that every new thread gets in r1.
  static constexpr unsigned Kip_r1_offset = 0x400;

  // A function run on a thread's home CPU.
  using Remote_fn = Mword (*)(Thread *t, void *arg);

  // Build the thread in a zeroed 4 KiB block, paid for by q: dead, in the
  // kernel's space, no pager, no handler, one reference.
  explicit Thread(Ram_quota *q);
  ~Thread() override = 0;

  // ---- primary operations after Context's ----
  bool initiate_migration() override;
  // Sender operations; the IPC path supplies ipc_send_msg.
  void ipc_receiver_aborted() override;
  void modify_label(Mword const *rules, int n) override;
  void ipc_send_msg(Thread *receiver, bool open_wait) override;

  void finish_migration() override;

  [[nodiscard]] Kobject_dyn_type dyn_type() const override { return {&typeinfo, this}; }

  // ---- binding ----

  // Bind to task with the UTCB at user address u: true on success.
  [[nodiscard]] bool bind(Task *task, Address u);
  // Back to the kernel's space; the task loses the thread's reference.
  void unbind();
  // The task the thread runs in; the kernel task while unbound.
  [[nodiscard]] Task *task() const;
  [[nodiscard]] bool bound_to_user_task() const;

  // ---- pager, handler, deletion IRQ ----

  // Stores each selector that is not Thread_ptr_null; answers 0.
  [[nodiscard]] Qk::Err control(Mword pager, Mword exc_handler);
  [[nodiscard]] Mword pager() const { return _pager; }
  [[nodiscard]] Mword exc_handler() const { return _exc_handler; }

  // False when the thread already has one.
  [[nodiscard]] bool register_delete_irq(Irq_base *irq);
  [[nodiscard]] Irq_base *del_irq() const { return __atomic_load_n(&_del_irq, __ATOMIC_ACQUIRE); }
  // The deletion chip's unbind: clears the word if it still holds irq.
  void clear_del_irq(Irq_base *irq);

  // ---- references and death ----

  void inc_ref() { __atomic_add_fetch(&_ref_cnt, 1, __ATOMIC_SEQ_CST); }
  // True when this dropped the last reference.
  [[nodiscard]] bool dec_ref() { return __atomic_sub_fetch(&_ref_cnt, 1, __ATOMIC_SEQ_CST) == 0; }
  [[nodiscard]] Mword ref_cnt() const { return __atomic_load_n(&_ref_cnt, __ATOMIC_SEQ_CST); }
  // Drop a reference; the last one starts the object's deletion on reap.
  void release(Reap_list &reap);

  // Make the thread die the next time it leaves the kernel; always true.
  bool kill();
  // Run by the dying thread itself, interrupts disabled: everything up to
  // the hand-over to the CPU's kernel context.
  void leave_and_kill_myself();
  // The kernel stack and user frame of a thread that never ran: its first
  // switch goes to user_invoke.
  void prepare_start();

  // ---- waiting ----

  // Block until an RCU grace period has passed.
  void wait_for_grace_period();

  // ---- migration ----

  // Moves the thread to m->cpu with m's scheduling parameters; returns
  // when the move is done.
  void migrate(Migration *m);
  // The running thread's move: the CPU's kernel context carries it out.
  bool move_by_kernel_context();

  // ---- first entry to user mode ----

  // The first resume address of every thread.
  [[noreturn]] static void user_invoke();
  // The registers of the first entry: r0-r12 cleared, r0 the KIP's
  // physical address for the root pager, r1 the KIP word, PSR to user mode.
  void prepare_user_entry(Mword kip_phys, Mword kip_word);

  // ---- state, for the debugger ----

  // The name of one state bit: "ready", ..., or "<0x...>" for unknown ones.
  [[nodiscard]] static char const *state_name(Mword bit, char (&buf)[16]);

  // A trap in kernel mode and every debugger entry: runs the debugger on
  // the CPU's trap stack and returns its result.
  static Mword handle_kernel_trap(Trap_state *ts);
  // Whether a debug event of a thread is a hit of the debugger's own break-
  // or watchpoints (null: no debugger claims any).
  static bool (*debugger_claims_event)(Trap_state const *ts);

  // ---- fields read by others ----

  [[nodiscard]] Unsigned64 consumed_time() const { return _consumed_time; }
  void add_consumed_time(Unsigned64 us) { _consumed_time += us; }
  [[nodiscard]] Ram_quota *quota() const { return _quota; }
  [[nodiscard]] Mword magic() const { return _magic; }
  [[nodiscard]] Prio_list *sender_list() { return &_sender_list; }
  [[nodiscard]] Sender *partner() const { return _partner; }
  void set_partner(Sender *s) { _partner = s; }
  [[nodiscard]] Trap_state *rcv_regs() const { return _rcv_regs; }
  void set_rcv_regs(Trap_state *r) { _rcv_regs = r; }
  [[nodiscard]] Mword reply_cap() const { return _reply_cap; }
  void set_reply_cap(Mword c) { _reply_cap = c; }
  [[nodiscard]] Trap_state *saved_frame() const { return _saved_frame; }
  void set_saved_frame(Trap_state *f) { _saved_frame = f; }
  [[nodiscard]] Mword label() const { return _label; }
  void set_label(Mword l) { _label = l; }
  [[nodiscard]] Unsigned8 send_rights() const { return _rights; }
  void set_send_rights(Unsigned8 r) { _rights = r; }
  [[nodiscard]] Qk::Utcb *utcb() const { return reinterpret_cast<Qk::Utcb *>(utcb_kernel()); }
  [[nodiscard]] bool mem_op_active() const { return _mem_op_active; }
  void set_mem_op_active(bool on) { _mem_op_active = on; }

  // ---- IPC path (thread_ipc.cc) ----

  // One message-passing operation of the running thread, with interrupts
  // disabled: a send phase to partner (null: none), then, with
  // have_receive, a receive phase from sender only (closed) or from anyone
  // (sender null). The result tag goes to regs->r[0], a received label to
  // regs->r[4]; rights are those under which partner was invoked.
  void do_ipc(struct qk_msgtag_t tag, Mword label, Thread *partner, bool have_receive,
              Sender *sender, Mword timeouts, Trap_state *regs, Unsigned8 rights);
  // The invocation of partner (null: no send phase) with the flags of
  // destination word dst, as thread and gate capabilities take it.
  void ipc_by_dst(Thread *partner, Mword label, Mword dst, Unsigned8 rights, Trap_state *regs);
  // Copies one message from sender's UTCB (or exception frame) to
  // receiver's, with its items, FPU state and reply capability; false
  // when the items failed.
  [[nodiscard]] static bool transfer_msg(Thread *sender, struct qk_msgtag_t tag, Thread *receiver,
                                         Unsigned8 rights, bool give_reply_cap);
  // The invoke entry for the running thread's entry frame f: the shortcut,
  // else the full path.
  static void sys_invoke(Trap_state *f);
  // The invocation's shortcut for the running thread's entry frame f: a
  // call or reply-and-wait of words only to a partner that waits for it on
  // this CPU, done in one pass. False, with nothing changed, for anything
  // else: the full path then takes it. When it switches to the partner it
  // does not return: this thread resumes in ipc_shortcut_resumed.
  [[nodiscard]] bool ipc_shortcut(Trap_state *f);
  // The shortcut is taken; off, every invocation runs the full path.
  static bool ipc_shortcut_on;

  // Offers the message of sender to partner, a vCPU with events enabled:
  // 0 refused, else bit 0 asks for a reply capability.
  [[nodiscard]] static Mword vcpu_event_upcall(Thread *partner, Sender *sender);

private:
  // What the DRQ of a send to another CPU carries, and its answers.
  struct Remote_send
  {
    enum Answer : Unsigned8
    {
      Reserved_closed = 0, // the sender transfers; no reply capability
      Reserved_open = 1,   // the sender transfers; reply capability
      Queued = 2,
      Done = 4,
      Failed = 5,
    };
    Mword tag;
    Thread *partner;
    bool no_wait;
    bool have_receive;
    Answer answer;
  };

  // The send phase of do_ipc; false when it failed.
  [[nodiscard]] bool send_phase(struct qk_msgtag_t tag, Thread *partner, bool have_receive,
                                Qk::Timeout to, Trap_state *regs);
  void receive_phase(Sender *sender, Qk::Timeout to, Trap_state *regs);
  // These three are shared by the full path and the shortcut; inlined, as
  // they were before being shared, they cost neither a call.
  // The end of an operation with a receive phase: the receive itself when
  // receive (no reply came during the send), then the IPC state and a
  // call's reply capability at partner go.
  [[gnu::always_inline]] inline void end_receive(bool receive, Thread *partner, Sender *sender,
                                          Qk::Timeout to, Trap_state *regs);
  // The last step of a message copy: label, result tag and reply
  // capability into receiver's frame rr.
  [[gnu::always_inline]] static inline void deliver(Thread *sender, struct qk_msgtag_t tag,
                                              Thread *receiver, Trap_state *rr, Unsigned8 rights,
                                              bool give_reply_cap);
  // Makes partner, on this CPU, ready with its state bits keep; switches to
  // it at once when direct, else as activate decides.
  [[gnu::always_inline]] inline void wake_local(Thread *partner, Mword keep, bool direct);
  // Where a thread that the shortcut switched away from resumes: what
  // follows the switch on the full path, then its receive phase, then user
  // mode.
  [[noreturn]] static void ipc_shortcut_resumed();
  // That resumption's receive phase and its end.
  [[gnu::always_inline]] inline void shortcut_end_receive();
  // This thread, queued at partner, waits for its message to be taken.
  [[nodiscard]] bool send_wait(Thread *partner, Qk::Timeout to);
  // partner is in a receive that takes this thread's message now.
  [[nodiscard]] bool ready_for(Thread const *sender) const;
  // Queue sender in this thread's list (on its home CPU).
  void enqueue_sender(Thread *sender);
  // Take the message of a partner that was ready: copy it, then wake
  // partner (switch to it when direct).
  [[nodiscard]] bool send_to_ready(struct qk_msgtag_t tag, Thread *partner, bool give_reply_cap,
                                   bool have_receive, bool direct);
  [[nodiscard]] Remote_send::Answer remote_ipc_send(struct qk_msgtag_t tag, Thread *partner,
                                                    bool have_receive, bool no_wait,
                                                    Trap_state *regs);
  static unsigned handle_remote_ipc_send(Drq *drq, Context *target, Mword arg);
  // Leave the receiver's list after a timeout or cancel.
  [[nodiscard]] Sender::Abort_result abort_send(Thread *receiver);
  // The vCPU sticky flag of pending senders follows the sender list.
  void update_vcpu_senders_pending();
  // This thread's reply capability names t: it goes.
  void clear_reply_cap_to(Thread const *t);
  [[nodiscard]] Ipc_deadline deadline_of(Qk::Timeout to) const;
  // Sleeps while waiting() holds; a deadline d of kind At has its timeout
  // queued for the time of the sleep.
  template <typename Waiting> void sleep_while(Ipc_deadline const &d, Waiting waiting);

public:

  // ---- IRQ delivery (thread_irq.cc) ----

  // IRQ objects and semaphores reach the thread through these; the IRQ
  // side of a message lives in the thread's sender list, on its home CPU.
  [[nodiscard]] unsigned irq_home_cpu() const override { return home_cpu(); }
  void deliver_irq(Irq_sender *irq) override;
  void take_irq_message(Mword label) override;
  [[nodiscard]] bool remove_irq(Irq_sender *irq) override;
  void irq_ref_get() override { inc_ref(); }
  void irq_ref_put(Reap_list &reap) override { release(reap); }
  [[nodiscard]] Context *irq_context() override { return this; }
  [[nodiscard]] Qk::Utcb *irq_utcb() override { return utcb(); }
  void set_sem_wait(bool on) override;

  // The running context. Without this, Irq_thread's hook of the same name
  // would stand for it in the members of every thread class.
  [[nodiscard]] static Context *current() { return ::current(); }

private:
  // deliver_irq on the home CPU, with interrupts disabled.
  void deliver_irq_here(Irq_sender *irq);
  static unsigned handle_irq_delivery(Drq *drq, Context *target, Mword arg);

public:

  // ---- exceptions and page faults (thread_exception.cc) ----

  // A fault or exception of a user thread becomes an IPC call: page faults
  // to the thread's pager, everything else to its exception handler. All
  // of these run on the thread itself, the running one.

  // What an abort handler tells the vector page.
  enum class Pf_result : Mword
  {
    Unresolved = 0,  // the slow-trap path takes the completed frame
    Resolved = 1,    // the faulting instruction repeats
    Cap_empty = 2,   // the invoke entry's capability look-up read an empty slot
  };

  // An abort at pfa with the error word error and the faulting pc, with
  // interrupts disabled; only r0-r3 and r12 of ts hold values.
  [[nodiscard]] Pf_result handle_page_fault(Address pfa, Mword error, Address pc,
                                            Trap_state *ts);
  // The page-fault call to the pager in capability slot pager of the
  // thread's task; true when the access is to be tried again.
  [[nodiscard]] bool handle_page_fault_pager(Mword pager, Address pfa, Mword error, Address pc);
  // Everything that is not a resolved fault: undefined instructions,
  // foreign and alien system calls, unresolved faults, exception triggers.
  void handle_slow_trap(Trap_state *ts);
  // The exception call to the handler, with interrupts disabled; false
  // when the thread is to be killed.
  [[nodiscard]] bool handle_exception(Trap_state *ts);
  // The exception call of ts, the thread's entry frame, to handler with
  // the handler capability's rights; the reply may change ts.
  bool exception_ipc(Kobject_iface *handler, Trap_state *ts, Mword rights);


  // An abort's error word with its fault status (bits 0-3 and 10) replaced
  // by the code the exception handler gets.
  [[nodiscard]] static Mword translate_abort_status(Mword error);
  // Whether an entry's error word is an abort for a debug event (a break-
  // or watchpoint hit, or a bkpt), before its status is translated.
  [[nodiscard]] static bool is_debug_abort(Mword error);

  // Board parts. A read of the user halfword (width 1) or word (width 2)
  // at a that does not go to a pager when it faults: false when it did.
  [[nodiscard]] bool read_user_guarded(Address a, unsigned width, Mword *value);
  // The cache-maintenance request over the user range [start, end).
  void cache_maint_user(Address start, Address end);

  // A fault hit the guarded access that mem_op_active marks.
  [[nodiscard]] bool guarded_access_faulted() const { return _guarded_access_faulted; }
  void set_guarded_access_faulted(bool f) { _guarded_access_faulted = f; }

  // Board part. Reads (write false) or writes the user datum of 2^width
  // bytes at addr with the user's own rights; a fault goes to the pager,
  // and one that stays unresolved resumes at the access's recovery point:
  // false then.
  [[nodiscard]] bool access_user(Address addr, unsigned width, Mword *value, bool write);
  // While an access_user runs: where an unresolved fault resumes; 0 otherwise.
  void set_user_access_recovery(Address pc) { _user_access_recovery = pc; }

private:
  // Kernel-mode faults above user space.
  [[nodiscard]] Pf_result handle_kernel_fault(Address pfa, Mword error, Trap_state *ts);
  // The root pager's fault: the section of pfa mapped to itself.
  [[nodiscard]] bool map_identity_section(Address pfa);
  // An unresolved fault from kernel mode: to the recovery point of a
  // running access_user, if there is one.
  [[nodiscard]] Pf_result recover_user_access(Trap_state *ts);

  bool _guarded_access_faulted = false;
  Address _user_access_recovery = 0;

public:

  // ---- vCPU mode (thread_vcpu.cc) ----

  // A thread in vCPU mode takes messages, IRQs, page faults and exceptions
  // as upcalls: the interrupted state goes to its vCPU state area and the
  // thread continues at the area's entry. Its user context runs in another
  // task, the vCPU user task, until the next upcall. All of these run with
  // interrupts disabled.

  // The vCPU state area; null unless the thread is in vCPU mode.
  [[nodiscard]] Vcpu_state *vcpu_state() const;
  // The vCPU user task, null when none; the thread holds a reference on it.
  [[nodiscard]] Task *vcpu_user_task() const;
  // Replaces the user task (null: none), not while the thread runs in it.
  void set_vcpu_user_task(Task *t);
  // Back from the user task to the thread's own task and TPIDRURO, with the
  // FPU usable again; for the running thread also in the registers.
  void vcpu_leave_user();
  // The thread's return frame leaves the kernel through the vCPU entry,
  // its user pc and psr kept in the exception continuation; false when the
  // frame does not return to user mode (a kill or an upcall is on its way).
  [[nodiscard]] bool vcpu_redirect_to_entry();
  // The thread left the kernel through the vCPU entry: its user state, the
  // frame with pc and psr from the exception continuation, goes to the vCPU
  // state area and the frame resumes at the area's entry.
  void vcpu_upcall(Trap_state *ts);
  // The upcall with the complete user state in ts, the return frame.
  void vcpu_enter_entry(Trap_state *ts);
  // Points the return frame at the area's entry with the stack sp, in ARM
  // state.
  void vcpu_point_at_entry(Mword sp);
  // The pc and psr that the thread continues with in user mode: kept in
  // the exception continuation while one is pending, else in the frame.
  void set_user_continuation(Mword pc, Mword psr);
  // The frame that the IPC path fills for a message upcall: its r0-r12 are
  // the area's IPC block.
  [[nodiscard]] static Trap_state *vcpu_ipc_regs(Vcpu_state *v);
  // Leaves the kernel through the return frame, with the banked user SP
  // and LR from it. Board part.
  [[noreturn]] void return_to_user();

  // ---- FPU switching (thread_fpu.cc) ----

  // The FPU of a CPU is switched lazily: its registers belong to one thread
  // at a time, and another thread takes them over at its first FPU
  // instruction. All of these run with interrupts disabled.

  // Makes this thread, the running one, the FPU owner of its CPU; a thread
  // without a register buffer gets one only when alloc is set. False when
  // the thread cannot have the FPU.
  [[nodiscard]] bool switch_fpu(bool alloc);
  // The trapped, undefined VFP/NEON instruction insn of this running
  // thread: true when handled (back to the thread), false when the
  // exception whose error word is in ts is to be delivered.
  [[nodiscard]] bool handle_fpu_trap(Mword insn, Trap_state *ts);
  // Moves this thread's FPU state to `to`, whose own state is discarded;
  // this thread is left without one.
  void transfer_fpu(Thread *to);
  // Saves the registers of the FPU owner into its buffer and gives the FPU
  // up, so that only the buffer leaves this CPU.
  void spill_fpu();

protected:
  // Board parts for the running thread: its banked user SP and LR to and
  // from the entry frame, and its TPIDRURO value into the register.
  void save_user_banked();
  void load_user_banked();
  void load_tpidruro();

  // Runs fn on the home CPU: directly when that is this CPU, else as a
  // cross-CPU request whose answer is awaited. Without an online home the
  // caller runs it under that home's pending-list lock, as every CPU does:
  // two CPUs never change such a thread at once.
  Mword exec_on_home_cpu(Remote_fn fn, void *arg);

private:
  // Bit 1 of the space word serializes task changes.
  class Space_lock
  {
  public:
    explicit Space_lock(Thread *t);
    ~Space_lock();
    Space_lock(Space_lock const &) = delete;
    Space_lock &operator=(Space_lock const &) = delete;

  private:
    Mword *_w;
    Mword _irq;
  };

  [[nodiscard]] bool kill_locally();
  // A dying thread gives up this CPU's FPU without saving it; the
  // destructor frees the saved registers and refunds their quota.
  void fpu_release();
  void fpu_free_state();
  // The move on the home CPU: same CPU, first placement, or leaving.
  void apply_migration(Migration *m);

  Unsigned64 _consumed_time = 0;
  Mword _ref_cnt = 0;
  // Receiver part.
  Sender *_partner = nullptr;
  Trap_state *_rcv_regs = nullptr;
  Mword _reply_cap = 0;
  Prio_list _sender_list;
  // After the Sender and Kobject parts.
  Mword _pager;
  Mword _exc_handler;
  Ram_quota *_quota;
  Irq_base *_del_irq = nullptr;
  Mword _magic;
  Trap_state *_saved_frame = nullptr;
  Mword _label = 0;
  Unsigned8 _rights = 0;
  bool _mem_op_active = false;
  // The receive of a shortcut's sender that resumes in
  // ipc_shortcut_resumed: its closed partner (null: open) and timeout.
  Unsigned16 _shortcut_rcv_timeout = 0;
  Thread *_shortcut_sender = nullptr;
};

// The system-call entries' view of the running thread.
class Thread_syscall_context final : public Syscall_context
{
public:
  [[nodiscard]] Mword state() const override;
  [[nodiscard]] bool vcpu_irqs_enabled() const override;
  [[nodiscard]] Kobject_iface *self() override;
  [[nodiscard]] Kobject_iface *take_reply_cap(Mword *rights) override;
  [[nodiscard]] Obj_space *obj_space() override;
  [[nodiscard]] Mword cap_entry(Mword index) override;
  [[nodiscard]] Qk::Utcb *utcb() override;
  void set_mem_op_active(bool on) override;
  [[nodiscard]] bool access_user(Address addr, unsigned width, Mword *value, bool write) override;
};

// The running thread.
[[nodiscard]] inline Thread *current_thread() { return static_cast<Thread *>(current()); }
