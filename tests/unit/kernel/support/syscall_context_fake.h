#pragma once
// A thread as the system-call entries see it, with what they did to it.

#include <string>
#include <vector>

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
  Qk::Utcb *utcb() override { return &user_tcb; }
  void set_mem_op_active(bool on) override { mem_op_active = on; }
  bool access_user(Address addr, unsigned width, Mword *value, bool write) override;

  Mword thread_state = 0;
  bool vcpu_irqs = false;
  Kobject_iface *self_obj = nullptr;
  Kobject_iface *reply_obj = nullptr;
  Mword reply_rights = 0;
  Obj_space *space = nullptr;
  Qk::Utcb user_tcb = {};
  bool mem_op_active = false;

  // User accesses made, as "r addr width" or "w addr width value" in hex.
  std::vector<std::string> accesses;
  // The datum that reads deliver, and whether accesses resolve.
  Mword user_datum = 0;
  bool access_resolves = true;
};
