#pragma once
// The invoke system call: decoding the destination word and handing the
// invocation to the object behind it with the capability's rights.

#include "kobject_iface.h"
#include "qk/syscall.h"
#include "types.h"

class Syscall_context;
struct Trap_state;

// The destination word of an invocation (r2).
class Sys_dst
{
public:
  explicit constexpr Sys_dst(Mword raw) : _raw(raw) {}

  [[nodiscard]] constexpr Mword raw() const { return _raw; }
  [[nodiscard]] constexpr Mword op() const { return _raw & QK_OP_MASK; }
  [[nodiscard]] constexpr bool is_reply() const { return _raw & QK_OP_REPLY; }
  [[nodiscard]] constexpr bool is_self() const { return _raw & QK_CAP_SELF; }
  [[nodiscard]] constexpr bool has_recv() const { return _raw & QK_OP_RECV; }
  [[nodiscard]] constexpr Mword cap_index() const { return qk_cap_idx(_raw); }

  // The name of the flag combination in traces.
  [[nodiscard]] char const *op_name() const;

private:
  Mword _raw;
};

// The object an invocation goes to and the rights it is invoked with.
struct Sys_target
{
  Kobject_iface *obj;
  Mword rights;
};

// Self invocations carry every right.
inline constexpr Mword Sys_self_rights = 7;

// Resolve the destination for thread ctx: its reply capability (which is
// consumed), the thread itself, or the capability slot. obj is null when
// there is nothing to invoke.
[[nodiscard]] Sys_target sys_resolve(Syscall_context &ctx, Sys_dst dst);

// The invoke entry for thread ctx with entry frame f.
void sys_ipc_wrapper(Syscall_context &ctx, Trap_state *f);
