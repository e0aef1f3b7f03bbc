#pragma once
// The debugger object: user programs enter the debugger through it with a
// text or a command sequence, print on the kernel console, reach the trace
// buffer and have the debugger act on one of their kernel objects. The one
// instance is static and never freed.

#include <new>

#include "kobject.h"
#include "qk/msgtag.h"
#include "types.h"

namespace Qk { struct Utcb; }

class Kmon_kobject final : public Kobject
{
public:
  static Kobject_typeinfo const typeinfo;

  // The capability right that state-changing operations need.
  static constexpr Mword Right_change = 2;

  Kmon_kobject() = default;
  ~Kmon_kobject() override = default;

  [[nodiscard]] Kobject_dyn_type dyn_type() const override { return {&typeinfo, this}; }
  void invoke(Mword dst, Mword rights, Trap_state *f, Qk::Utcb *utcb) override;

  [[nodiscard]] qk_msgtag_t handle_op(Mword rights, qk_msgtag_t tag, Qk::Utcb *utcb);

  static void operator delete(Kmon_kobject *, std::destroying_delete_t) {}

  // Builds the instance and registers it as initial object 5 (once).
  static void construct_static();

private:
  [[nodiscard]] qk_msgtag_t object_op(qk_msgtag_t tag, Qk::Utcb *utcb);
  [[nodiscard]] qk_msgtag_t console_op(Mword rights, qk_msgtag_t tag, Qk::Utcb *utcb);
};
