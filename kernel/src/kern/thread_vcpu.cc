// The vCPU mode of a thread. Messages, IRQs, page faults and exceptions
// reach such a thread as upcalls: the interrupted user state goes to the
// thread's vCPU state area and the thread continues at the area's entry,
// in its own task. Its user context runs in another task, the vCPU user
// task, into which the thread resumes (thread_object.cc) until the next
// upcall takes it out again.

#include "thread.h"

#include <cstddef>

#include "arm/cpu.h"
#include "arm/fpu.h"
#include "arm/vector_page.h"
#include "mem_space.h"
#include "panic.h"
#include "task.h"

namespace {

constexpr Mword Psr_thumb = 1u << 5;
constexpr Mword Psr_bit20 = 1u << 20;

// The answer of an accepted event offer: a reply capability is given.
constexpr Mword Upcall_reply_cap = 5;

}

Vcpu_state *Thread::vcpu_state() const
{
  if (!(state(false) & Thread_vcpu_enabled))
    return nullptr;
  return reinterpret_cast<Vcpu_state *>(vcpu_state_kernel());
}

Task *Thread::vcpu_user_task() const
{
  auto *const s = reinterpret_cast<Mem_space *>(vcpu_user_space_word() & ~Mword(1));
  return s ? static_cast<Task *>(s) : nullptr;
}

void Thread::set_vcpu_user_task(Task *t)
{
  assert(!(state(false) & Thread_vcpu_user));
  Task *const old = vcpu_user_task();
  if (t)
    t->inc_ref();
  set_vcpu_user_space_word(t ? reinterpret_cast<Mword>(t->mem_space()) : 0);
  if (old && old->dec_ref())
    delete old;
}

void Thread::vcpu_leave_user()
{
  if (state(false) & Thread_vcpu_user)
    {
      state_del(Thread_vcpu_user | Thread_vcpu_fpu_disabled);
      set_vcpu_user_space_word(vcpu_user_space_word() & ~Mword(1));
      set_tpidruro(vcpu_state()->own_tpidruro);
    }
  if (current() != this)
    return;
  // The running thread: its registers follow at once.
  if (Mem_space::current(cpu()) != space())
    space()->make_current(cpu(), Cpu::online_mask());
  load_tpidruro();
  if (Fpu::fpu.cpu(cpu()).owner() == this)
    Fpu::enable();
}

bool Thread::vcpu_redirect_to_entry()
{
  Trap_state *const r = regs();
  if (!r->from_user())
    return false;
  set_exc_cont(r->pc, r->psr);
  r->pc = Vector_page::Vcpu_entry;
  r->psr = Psr_kernel_stub;
  return true;
}

void Thread::vcpu_upcall(Trap_state *ts)
{
  ts->pc = exc_cont_ip();
  ts->psr = exc_cont_psr();
  set_exc_cont(No_continuation, 0);
  vcpu_leave_user();
  vcpu_enter_entry(ts);
}

void Thread::vcpu_enter_entry(Trap_state *ts)
{
  Vcpu_state *const v = vcpu_state();
  assert(v);
  // A user-mode entry's frame is the return frame.
  assert(ts == regs());
  v->saved = *ts;
  v->saved_flags = v->flags;
  // Events, page faults as events and user mode are off in the handler.
  v->flags &= Unsigned16(~(Vcpu_state::F_events | Vcpu_state::F_page_faults
                           | Vcpu_state::F_user));

  vcpu_point_at_entry(v->entry_sp);
}

Trap_state *Thread::vcpu_ipc_regs(Vcpu_state *v)
{
  return reinterpret_cast<Trap_state *>(reinterpret_cast<Address>(v->ipc)
                                        - offsetof(Trap_state, r));
}

void Thread::vcpu_point_at_entry(Mword sp)
{
  Trap_state *const r = regs();
  // An exception trigger that came meanwhile keeps the frame at its stub:
  // the user state waits in the continuation then.
  bool const cont = exc_cont_ip() != No_continuation;
  // The entry runs in ARM state.
  Mword const psr = (cont ? exc_cont_psr() : r->psr) & ~(Psr_thumb | Psr_bit20);
  assert_as((psr & Trap_state::Psr_mode_mask) == Trap_state::Psr_mode_user,
            "r->check_valid_user_psr()");
  r->usp = sp;
  set_user_continuation(vcpu_state()->entry_ip, psr);
}

void Thread::set_user_continuation(Mword pc, Mword psr)
{
  if (exc_cont_ip() != No_continuation)
    set_exc_cont(pc, psr);
  else
    {
      regs()->pc = pc;
      regs()->psr = psr;
    }
}

Mword Thread::vcpu_event_upcall(Thread *partner, Sender *sender)
{
  if (partner->state() & Thread_ipc_mask)
    return 0;
  Vcpu_state *const v = partner->vcpu_state();
  if (!v || !(v->flags & Vcpu_state::F_events))
    return 0;
  if (!partner->vcpu_redirect_to_entry())
    return 0;

  partner->vcpu_leave_user();
  // The handler tells a message from a fault by the class bits.
  partner->regs()->error |= Vcpu_state::Error_event;
  partner->_rcv_regs = vcpu_ipc_regs(v);
  partner->_partner = sender;
  partner->state_add(Thread_rcv_wait);
  return Upcall_reply_cap;
}
