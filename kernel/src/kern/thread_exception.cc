// Page faults and exceptions of user threads are not handled in the
// kernel: a page fault becomes a call to the thread's pager, whose reply
// maps the page, and any other exception a call to its exception handler,
// whose reply may set the thread's registers. Only the root pager's faults
// are resolved here, by mapping its identity space section by section.

#include "thread.h"

#include "arm/trap_dump.h"
#include "arm/trap_error.h"
#include "kernel_exit.h"
#include "kstdio.h"
#include "mem_space.h"
#include "obj_space.h"
#include "pager0_task.h"
#include "panic.h"
#include "proc.h"
#include "qk/fpage.h"
#include "qk/msgtag.h"
#include "qk/fault_proto.h"
#include "qk/syscall.h"
#include "qk/utcb.h"
#include "task.h"

namespace {

// Exception classes (error bits 26-31).
constexpr unsigned Class_undef = 0x00;
constexpr unsigned Class_svc = 0x11;
constexpr unsigned Class_user_data_abort = 0x24;

constexpr Mword Error_from_kernel = 0x04000000;
constexpr Mword Error_data_abort = 0x10000000;  // clear: a prefetch abort
constexpr Mword Error_abort_mask = 0xe8000000;
constexpr Mword Error_abort = 0x80000000;
constexpr Mword Error_status_bits = 0x43f;
constexpr Mword Error_code_mask = 0x3f;

// Fault status as the abort vectors deliver it, (bit 10 << 4) | bits 0-3.
constexpr unsigned Fs_alignment = 1;
constexpr unsigned Fs_debug = 2;
// The code that the exception handler gets for a debug event.
constexpr Mword Code_debug_event = 0x22;

constexpr Unsigned8 Abort_codes[32] = {
  0x00, 0x21, 0x22, 0x08, 0x00, 0x04, 0x09, 0x05, 0x10, 0x3c, 0x00, 0x3d, 0x14, 0x0c, 0x15, 0x0d,
  0x30, 0x00, 0x00, 0x00, 0x34, 0x00, 0x11, 0x00, 0x19, 0x18, 0x3a, 0x00, 0x14, 0x00, 0x15, 0x00,
};

constexpr Mword Psr_thumb = 1u << 5;

constexpr Mword Psr_irq_masked = 1u << 7;
constexpr Mword Psr_zero = 1u << 30;

constexpr Address User_end = Mem_space::to_virt(Mem_space::Map_max);
// The system-call page and the kernel library page below it: a fault with
// the pc in there is a write.
constexpr Address Kernel_user_pages = 0xffffe000;
constexpr Address Cap_area_end = 0xfd000000;
// ldr lr, [lr]: the invoke entry reading a capability entry.
constexpr Mword Insn_cap_lookup = 0xe59ee000;
constexpr Address Arm_insn_size = 4;

// r7 of the cache-maintenance request that a program makes with an svc.
constexpr Mword Cache_maint_request = 0xf0002;

constexpr Mword Cap_index_mask = 0xfffff;
constexpr Unsigned32 Section_order = 20;

[[nodiscard]] constexpr unsigned fault_status(Mword error)
{ return ((error >> 6) & 0x10) | (error & 0xf); }

[[nodiscard]] constexpr bool is_abort(Mword error)
{ return (error & Error_abort_mask) == Error_abort; }

// The word the page-fault message carries for the address.
[[nodiscard]] constexpr Mword pf_address_word(Address pfa, Mword error)
{
  Mword w = pfa & ~Mword(Qk::Pf_access_mask);
  if ((fault_status(error) & 0xd) == 5)
    w |= Qk::Pf_translation;
  if (error & Trap_error::Error_write)
    w |= Qk::Pf_write;
  if (!(error & Error_data_abort))
    w |= Qk::Pf_exec;
  return w;
}

// A call made by the kernel on the thread's behalf: destination slot with
// send and receive, no timeouts, label 0.
[[nodiscard]] constexpr Mword call_dst(Mword slot)
{ return (slot << QK_CAP_SHIFT) | QK_OP_SEND | QK_OP_RECV; }

[[nodiscard]] qk_msgtag_t kernel_call(Kobject_iface *o, Mword dst, Mword rights, qk_msgtag_t tag,
                                      Qk::Utcb *u)
{
  Trap_state f{};
  f.r[0] = tag.raw;
  f.r[2] = dst;
  o->invoke(dst, rights, &f, u);
  return qk_msgtag_t(f.r[0]);
}

// The receive buffers of a kernel-made call, one memory item anywhere in
// the thread's space; the thread's own are back afterwards.
class Kernel_call_buffers
{
public:
  explicit Kernel_call_buffers(Qk::Utcb *u) : _u(u), _bdr(u->bdr), _br0(u->br[0]), _br1(u->br[1])
  {
    u->bdr = Qk::QK_BDR_FPU;
    u->br[0] = QK_ITEM_TYPE_MAP;
    u->br[1] = Qk_fpage::Whole_space;
  }

  ~Kernel_call_buffers()
  {
    _u->bdr = _bdr;
    _u->br[0] = _br0;
    _u->br[1] = _br1;
  }

  Kernel_call_buffers(Kernel_call_buffers const &) = delete;
  Kernel_call_buffers &operator=(Kernel_call_buffers const &) = delete;

private:
  Qk::Utcb *_u;
  Unsigned32 _bdr, _br0, _br1;
};

// A vCPU takes no event upcall while the kernel calls on its behalf.
class Vcpu_events_off
{
public:
  explicit Vcpu_events_off(Thread const *t)
  {
    if (Vcpu_state *const v = t->vcpu_state())
      {
        _flags = &v->flags;
        _saved = *_flags & Vcpu_state::F_events;
        *_flags &= Unsigned16(~Vcpu_state::F_events);
      }
  }

  ~Vcpu_events_off()
  {
    if (_flags)
      *_flags |= _saved;
  }

  Vcpu_events_off(Vcpu_events_off const &) = delete;
  Vcpu_events_off &operator=(Vcpu_events_off const &) = delete;

private:
  Unsigned16 *_flags = nullptr;
  Unsigned16 _saved = 0;
};

// The object in slot of t's task with the capability's rights; null when empty.
[[nodiscard]] Kobject_iface *cap_of(Thread const *t, Mword slot, Mword *rights)
{
  Cap_slot const *const c = t->task()->obj_space()->slot(slot);
  if (!c || c->empty())
    return nullptr;
  *rights = c->rights();
  return c->obj();
}

// The undefined instruction of ts, read back from user memory: a 32-bit
// Thumb instruction is two halfwords, the second at the frame's pc.
[[nodiscard]] bool read_undef_insn(Thread *t, Trap_state const *ts, Mword *insn)
{
  if (!(ts->psr & Psr_thumb))
    return t->read_user_guarded(ts->pc - 4, 2, insn);

  Mword first;
  if (!t->read_user_guarded(ts->pc - 2, 1, &first))
    return false;
  if ((first >> 11) < 0x1d)
    {
      *insn = first;
      return true;
    }
  Mword second;
  if (!t->read_user_guarded(ts->pc, 1, &second))
    return false;
  *insn = (first << 16) | second;
  return true;
}

// VFP and Advanced SIMD instructions: the coprocessor 10 and 11 space
// (the same bits in both states), and Advanced SIMD data processing and
// element loads and stores.
[[nodiscard]] constexpr bool is_fpu_insn(Mword insn, bool thumb)
{
  if ((insn & 0x0c000e00) == 0x0c000a00)
    return true;
  Mword const top = insn >> 24;
  bool const no_load = !(insn & (1u << 20));
  if (thumb)
    return top == 0xef || top == 0xff || (top == 0xf9 && no_load);
  return top == 0xf2 || top == 0xf3 || (top == 0xf4 && no_load);
}

static_assert(is_fpu_insn(0xeeb00a40, false));   // vmov.f32 s0, s0
static_assert(is_fpu_insn(0xf2000d00, false));   // vadd.f32 d0, d0, d0
static_assert(is_fpu_insn(0xf420070f, false));   // vld1.8 {d0}, [r0]
static_assert(!is_fpu_insn(0xf430070f, false));  // bit 20 set
static_assert(!is_fpu_insn(0xe7f000f0, false));  // udf
static_assert(is_fpu_insn(0xee300a00, true));    // vadd.f32 s0, s0, s0
static_assert(is_fpu_insn(0xef000d00, true));
static_assert(!is_fpu_insn(0xde00, true));       // 16-bit udf

}

bool Thread::is_debug_abort(Mword error)
{
  return is_abort(error) && fault_status(error) == Fs_debug;
}

Mword Thread::translate_abort_status(Mword error)
{
  return (error & ~Error_status_bits) | Abort_codes[fault_status(error)];
}

// ---- page faults ----

Thread::Pf_result Thread::handle_page_fault(Address pfa, Mword error, Address pc, Trap_state *ts)
{
  unsigned const fs = fault_status(error);
  if (fs == Fs_debug)
    return Pf_result::Unresolved;
  if ((error >> 26) == Class_user_data_abort && fs == Fs_alignment)
    {
      save_user_banked();
      WARN("KERNEL%d: alignment error at %08lx (PC: %08lx, SP: %08lx, FSR: %lx, PSR: %lx)\n",
           int(current_cpu()), static_cast<unsigned long>(pfa), static_cast<unsigned long>(pc),
           static_cast<unsigned long>(regs()->usp), static_cast<unsigned long>(error),
           static_cast<unsigned long>(ts->psr));
      return Pf_result::Unresolved;
    }

  if (error & Error_from_kernel)
    {
      if (mem_op_active())
        {
          set_guarded_access_faulted(true);
          ts->pc += Arm_insn_size;
          return Pf_result::Resolved;
        }
      if (!(ts->psr & Psr_irq_masked))
        Proc::sti();
      if (pfa >= User_end)
        {
          Pf_result const r = handle_kernel_fault(pfa, error, ts);
          Proc::cli();
          return r == Pf_result::Unresolved ? recover_user_access(ts) : r;
        }
    }
  else if (pc >= Kernel_user_pages)
    error |= Trap_error::Error_write;

  if (ts->from_user())
    if (Vcpu_state const *const v = vcpu_state(); v && (v->flags & Vcpu_state::F_page_faults))
      {
        // The rest of the user state is saved on the way out, through the
        // vCPU entry.
        ts->pfa = pfa;
        ts->error = translate_abort_status(error);
        if (vcpu_redirect_to_entry())
          return Pf_result::Resolved;
      }

  state_del(Thread_cancel);
  Proc::sti();
  bool resolved = false;
  if (pfa < User_end)
    resolved = space()->is_pager0_space() ? map_identity_section(pfa)
                                          : handle_page_fault_pager(_pager, pfa, error, pc);
  Proc::cli();
  if (resolved)
    return Pf_result::Resolved;
  if (error & Error_from_kernel)
    return recover_user_access(ts);
  // A kill while the pager answered rewrote the user frame to the kill
  // stub: the exit takes the thread there instead of raising the fault.
  return ts->from_user() ? Pf_result::Unresolved : Pf_result::Resolved;
}

Thread::Pf_result Thread::recover_user_access(Trap_state *ts)
{
  if (!_user_access_recovery)
    return Pf_result::Unresolved;
  ts->pc = _user_access_recovery;
  return Pf_result::Resolved;
}

Thread::Pf_result Thread::handle_kernel_fault(Address pfa, Mword error, Trap_state *ts)
{
  if (pfa >= Obj_space::Cap_area && pfa < Cap_area_end)
    {
      if (*reinterpret_cast<Mword const *>(ts->pc) == Insn_cap_lookup)
        {
          // An empty entry: value 0, and the look-up's flags say so.
          ts->klr = 0;
          ts->psr |= Psr_zero;
          ts->pc += Arm_insn_size;
          return Pf_result::Cap_empty;
        }
      printf("Tessel BUG: Invalid CAP access (pc=%lx, pfa=%lx)\n",
             static_cast<unsigned long>(ts->pc), static_cast<unsigned long>(pfa));
      enter_kernel_debugger("Tessel BUG: Invalid access to Caps area");
      return Pf_result::Unresolved;
    }

  WARN("No page-fault handler for 0x%lx, error 0x%lx, pc %08lx\n",
       static_cast<unsigned long>(pfa), static_cast<unsigned long>(error),
       static_cast<unsigned long>(ts->pc));
  return Pf_result::Unresolved;
}

bool Thread::map_identity_section(Address pfa)
{
  Address const base = pfa & ~((Address(1) << Section_order) - 1);
  switch (space()->insert_mapping(base, Mem_space::to_vpn(base), Section_order,
                                  Pager0_task::Identity_attr))
    {
    case Mem_space::Insert_result::Inserted:
    case Mem_space::Insert_result::Upgraded:
    case Mem_space::Insert_result::Unchanged:
      return true;
    default:
      return false;
    }
}

bool Thread::handle_page_fault_pager(Mword pager, Address pfa, Mword error, Address pc)
{
  Proc::Status const irqs = Proc::cli_save();
  if (state() & Thread_alien)
    {
      Proc::sti_restore(irqs);
      return false;
    }

  Mword const slot = pager & Cap_index_mask;
  Mword rights = 0;
  Kobject_iface *const o = cap_of(this, slot, &rights);
  if (!o)
    {
      WARN("CPU%u: Pager of %lx is invalid (pfa=%08lx, errorcode=%08lx) to %lx (pc=%lx)\n",
           current_cpu(), static_cast<unsigned long>(dbg_id()), static_cast<unsigned long>(pfa),
           static_cast<unsigned long>(error), static_cast<unsigned long>(slot),
           static_cast<unsigned long>(pc));
      kill();
      Proc::sti_restore(irqs);
      return true;
    }

  bool retry;
  {
    Vcpu_events_off vcpu(this);
    Qk::Utcb *const u = utcb();
    Qk::Page_fault_msg const m(u);
    Unsigned32 const mr0 = m.address(), mr1 = m.pc();
    {
      Kernel_call_buffers buffers(u);
      m.address() = pf_address_word(pfa, error);
      m.pc() = pc;
      qk_msgtag_t const tag = kernel_call(o, call_dst(slot), rights,
                                          qk_msgtag_t(Qk::Proto_page_fault, m.Words, 0, 0), u);
      if (!tag.has_error())
        retry = tag.label() >= 0;
      else if (Mword const e = u->error & Qk::Ipc_error_mask;
               e == Qk::Ipc_not_existent && !(error & Error_from_kernel))
        // The pager is gone: an exception, unless the fault was cancelled.
        retry = state() & Thread_cancel;
      else if (e == Qk::Ipc_not_existent && _user_access_recovery)
        // Retried, the access would fault for ever: it takes its recovery
        // point.
        retry = false;
      else
        retry = true;
    }
    m.address() = mr0;
    m.pc() = mr1;
  }
  Proc::sti_restore(irqs);
  return retry;
}

// ---- exceptions ----

void Thread::handle_slow_trap(Trap_state *ts)
{
  if (is_abort(ts->error))
    ts->error = translate_abort_status(ts->error);
  else
    // Only aborts have a fault address; the handler sees 0, not a stale word.
    ts->pfa = 0;

  switch (ts->exception_class())
    {
    case Class_svc:
      if (ts->r[7] == Cache_maint_request)
        {
          if (ts->r[2] == 0)
            cache_maint_user(ts->r[0], ts->r[1]);
          ts->r[0] = 0;
          return;
        }
      break;

    case Class_undef:
      {
        bool const thumb = ts->psr & Psr_thumb;
        Mword insn;
        if (!read_undef_insn(this, ts, &insn))
          {
            // Back to the instruction: fetching it again faults to the pager.
            ts->pc -= thumb ? 2 : 4;
            return;
          }
        if (is_fpu_insn(insn, thumb) && handle_fpu_trap(insn, ts))
          return;
        break;
      }

    default:
      // A hit of a break- or watchpoint that the debugger set stops in the
      // debugger; any other debug event (bkpt) is an exception like any
      // other: a program never stops the whole system.
      if (is_abort(ts->error) && (ts->error & Error_code_mask) == Code_debug_event
          && debugger_claims_event && debugger_claims_event(ts))
        {
          handle_kernel_trap(ts);
          return;
        }
      break;
    }

  if (!handle_exception(ts))
    kill();
}

bool (*Thread::debugger_claims_event)(Trap_state const *ts);

bool Thread::handle_exception(Trap_state *ts)
{
  if (Vcpu_state const *const v = vcpu_state(); v && (v->flags & Vcpu_state::F_exceptions))
    {
      if (exc_cont_ip() != No_continuation)
        return true;
      save_user_banked();
      vcpu_leave_user();
      vcpu_enter_entry(ts);
      load_user_banked();
      return true;
    }

  Mword rights = 0;
  Kobject_iface *handler = cap_of(this, _exc_handler & Cap_index_mask, &rights);
  if (!handler)
    {
      if (space()->is_pager0_space())
        {
          dump_exception(ts);
          WARN("Pager0 raised an exception --> HALT");
          panic("...");
        }
      // Nobody receives this call: the thread waits in its send until it
      // is cancelled or killed.
      handler = static_cast<Kobject *>(this);
    }

  state_change(~Mword(Thread_cancel), Thread_in_exception);
  return exception_ipc(handler, ts, rights);
}

bool Thread::exception_ipc(Kobject_iface *handler, Trap_state *ts, Mword rights)
{
  Vcpu_events_off vcpu(this);
  Trap_state *const prev_handler = utcb_handler();
  set_utcb_handler(ts);

  qk_msgtag_t tag;
  {
    Kernel_call_buffers buffers(utcb());
    save_user_banked();
    tag = kernel_call(handler, call_dst(_exc_handler & Cap_index_mask), rights,
                      qk_msgtag_t(Qk::Proto_exception, Qk::Exception_msg<Qk::Utcb>::Words, 0,
                                  qk_msgtag_t::QK_TAG_FPU), utcb());
    load_user_banked();
  }
  state_del(Thread_in_exception);
  if (!tag.has_error() && tag.label() == 1)
    state_add(Thread_dealien);

  set_utcb_handler(prev_handler);
  return true;
}
