#pragma once
// The log object: user programs write to the kernel console through it,
// read what was typed on the serial line (from the virtual keyboard) and
// set terminal-like modes. It is also a one-pin interrupt controller: an
// IRQ object bound to pin 0 fires when typed input arrives in an empty
// ring. The one instance is static and never freed.

#include <new>

#include "kobject.h"
#include "one_pin_icu.h"
#include "qk/log_proto.h"
#include "qk/msgtag.h"
#include "spin_lock.h"
#include "types.h"

namespace Qk { struct Utcb; }

class Vlog final : public Kobject, public One_pin_icu
{
public:
  static Kobject_typeinfo const typeinfo;

  Vlog();
  ~Vlog() override = default;

  [[nodiscard]] Kobject_dyn_type dyn_type() const override { return {&typeinfo, this}; }
  void invoke(Mword dst, Mword rights, Trap_state *f, Qk::Utcb *utcb) override;

  // The send phase; recv: the caller has a receive phase and out is its
  // own UTCB. A refused item leaves its IPC error in utcb.
  [[nodiscard]] qk_msgtag_t handle_op(Mword rights, qk_msgtag_t tag, Qk::Utcb *utcb,
                                      Qk::Utcb *out, bool recv);

  // The chip part: the one pin does nothing but hold its object.
  [[nodiscard]] char const *chip_type() const override { return "Soft"; }

  [[nodiscard]] Mword input_mode() const { return _iflags; }
  [[nodiscard]] Mword output_mode() const { return _oflags; }
  [[nodiscard]] Mword local_mode() const { return _lflags; }

  // Frees nothing: the object stays usable through other capabilities.
  static void operator delete(Vlog *vlog, std::destroying_delete_t);

  // Builds the one instance (once).
  static void init();
  [[nodiscard]] static Vlog *vlog();

private:
  [[nodiscard]] qk_msgtag_t log_op(Mword rights, qk_msgtag_t tag, Qk::Utcb const *in,
                                   Qk::Utcb *out, bool recv);
  void write(qk_msgtag_t tag, Qk::Utcb const *in) const;
  void set_attributes(Qk::Utcb const *in);
  [[nodiscard]] qk_msgtag_t read(Mword mr0, Qk::Utcb *out);

  // Readers on several CPUs take bytes one at a time from the ring.
  Spin_lock<Unsigned8> _read_lock;
  Mword _iflags = Qk::Log_in_cr_to_nl;
  Mword _oflags = Qk::Log_out_post;
  Mword _lflags = Qk::Log_local_echo;
};
