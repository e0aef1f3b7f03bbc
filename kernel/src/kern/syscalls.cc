// Where an invocation enters the kernel. The way from a user thread's
// system call to the object that its capability names:
//  1. The thread branches to 0xfffffff4 in the system-call page, whose
//     words are supervisor calls (arm/32/syscall_page.S, mapped by
//     arm/sys_call_page.cc).
//  2. The vector page (arm/32/ivt.S, vect_svc) saves the Trap_state at the
//     top of the thread's block and calls the system-call table's entry,
//     vect_sys_invoke (arm/syscall_entry.cc).
//  3. Thread::sys_invoke (thread_ipc.cc) tries the IPC shortcut, which
//     takes a call or reply-and-wait of words only to a waiting thread in
//     one pass; everything else goes on here.
//  4. sys_ipc_wrapper, below, takes the destination word from r2 and
//     resolves it (sys_resolve): the reply capability, the thread itself,
//     or a slot of the caller's capability space (obj_space.cc) with the
//     capability's two rights bits.
//  5. The object's invoke runs (kobject_iface.h). Threads and gates go to
//     the IPC path (thread_ipc.cc, ipc_gate.cc); the other objects run the
//     invoke convention of kobject_helper.h, whose handle_op reads the
//     message through its protocol's header (types/qk/*_proto.h) and takes
//     capabilities from typed items through Item_cap (item_cap.h).
//  6. The result goes back in r0 of the frame and in the UTCB; the vector
//     page restores the frame on the way out.

#include "syscalls.h"

#include "kstdio.h"
#include "obj_space.h"
#include "panic.h"
#include "qk/msgtag.h"
#include "qk/utcb.h"
#include "syscall_context.h"
#include "thread_state.h"
#include "trap_state.h"

char const *Sys_dst::op_name() const
{
  switch (op())
    {
    case 0: return "call";
    case QK_OP_SEND: return "send";
    case QK_OP_RECV: return "recv";
    case QK_OP_SEND | QK_OP_RECV: return "call ipc";
    case QK_OP_RECV | QK_OP_OPEN_WAIT: return "wait";
    case QK_OP_SEND | QK_OP_RECV | QK_OP_OPEN_WAIT: return "snd wait";
    case QK_OP_REPLY | QK_OP_SEND: return "send rcap";
    case QK_OP_MASK: return "repl";
    default: return "unk ipc";
    }
}

Sys_target sys_resolve(Syscall_context &ctx, Sys_dst dst)
{
  if (dst.is_reply())
    {
      Mword rights = 0;
      Kobject_iface *partner = ctx.take_reply_cap(&rights);
      return {partner, partner ? rights : 0};
    }

  if (dst.is_self())
    return {ctx.self(), Sys_self_rights};

  // A slot on an absent page reads as empty, and so does a word of rights
  // bits alone.
  Mword const e = ctx.cap_entry(dst.cap_index());
  Kobject_iface *const o = reinterpret_cast<Kobject_iface *>(e & ~Mword(Cap_slot::Rights));
  if (!o)
    return {nullptr, 0};
  return {o, e & Cap_slot::Rights};
}

void sys_ipc_wrapper(Syscall_context &ctx, Trap_state *f)
{
  assert_as(!(ctx.state() & Thread_drq_ready), "!(current()->state() & Thread_drq_ready)");

  Sys_dst dst(f->r[2]);
  qk_msgtag_t tag(f->r[0]);
  if (ctx.vcpu_irqs_enabled() && (dst.has_recv() || tag.words() || tag.items()))
    WARN("VCPU makes syscall with IRQs enabled: PC=%lx\n", static_cast<unsigned long>(f->pc));

  Qk::Utcb *utcb = ctx.utcb();
  Sys_target t = sys_resolve(ctx, dst);
  if (!t.obj)
    {
      utcb->error = Qk::Ipc_not_existent;
      f->r[0] = qk_msgtag_t::QK_TAG_ERROR;
      return;
    }

  t.obj->invoke(dst.raw(), t.rights, f, utcb);
}
