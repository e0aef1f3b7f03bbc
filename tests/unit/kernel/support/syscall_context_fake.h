#pragma once
// A thread as the system-call entries see it, with what they did to it.

#include "obj_space.h"
#include "qk/utcb.h"
#include "syscall_context.h"

class Fake_syscall_context final : public Syscall_context
{
public:
  Mword state() const override { return thread_state; }
  bool vcpu_irqs_enabled() const override { return vcpu_irqs; }
  Kobject_iface *self() override { return self_obj; }
  Kobject_iface *take_reply_cap(Mword *rights) override;
  Obj_space *obj_space() override { return space; }
  // The board reads the slot through the capability area; here the page
  // table walk stands in for it.
  Mword cap_entry(Mword index) override
  {
    Cap_slot const *s = space->slot(index);
    return s ? s->raw() : 0;
  }
  Qk::Utcb *utcb() override { return &user_tcb; }
  // Only threads have the IPC shortcut.
  void set_mem_op_active(bool on) override { mem_op_active = on; }
  // The unprivileged access needs the board: it never succeeds here.
  bool access_user(Address, unsigned, Mword *, bool) override { return false; }

  Mword thread_state = 0;
  bool vcpu_irqs = false;
  Kobject_iface *self_obj = nullptr;
  Kobject_iface *reply_obj = nullptr;
  Mword reply_rights = 0;
  Obj_space *space = nullptr;
  Qk::Utcb user_tcb = {};
  bool mem_op_active = false;
};
