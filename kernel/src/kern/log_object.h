#pragma once
// The log object: user programs write to the kernel console through it,
// read what was typed on the serial line (from the virtual keyboard) and
// set terminal-like modes. It is also a one-pin interrupt controller: an
// IRQ object bound to pin 0 fires when typed input arrives in an empty
// ring. The one instance is static and never freed.

#include <new>

#include "icu.h"
#include "irq_chip_soft.h"
#include "kobject.h"
#include "qk/msgtag.h"
#include "spin_lock.h"
#include "types.h"

class Irq;
namespace Qk { struct Utcb; }

class Vlog final : public Kobject, public Irq_chip_virt
{
public:
  static Kobject_typeinfo const typeinfo;

  static constexpr int Protocol = -13;
  static constexpr int Protocol_irq = -1;

  enum Op : Mword
  {
    Op_write = 0,
    Op_set_attr = 2,
    Op_get_attr = 3,
  };


  // Mode bits that the kernel acts on.
  enum : Mword
  {
    I_nl_to_cr = 0x40,
    I_drop_cr = 0x80,
    I_cr_to_nl = 0x100,
    O_post = 0x4,
    O_cr_to_nl = 0x8,
    O_drop_cr = 0x20,
    L_echo = 0x8,
  };

  static constexpr unsigned Max_write = 244;
  static constexpr unsigned Max_read = 248;

  Vlog();
  ~Vlog() override = default;

  [[nodiscard]] Kobject_dyn_type dyn_type() const override { return {&typeinfo, this}; }
  void invoke(Mword dst, Mword rights, Trap_state *f, Qk::Utcb *utcb) override;

  // The send phase; recv: the caller has a receive phase and out is its
  // own UTCB. A refused item leaves its IPC error in utcb.
  [[nodiscard]] qk_msgtag_t handle_op(Mword rights, qk_msgtag_t tag, Qk::Utcb *utcb,
                                      Qk::Utcb *out, bool recv);

  // The chip part: the one pin does nothing but hold its object.
  void unbind(Irq_base *irq) override;
  [[nodiscard]] char const *chip_type() const override { return "Soft"; }

  [[nodiscard]] Irq_base *pin_irq() const { return __atomic_load_n(&_pin0, __ATOMIC_ACQUIRE); }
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
  [[nodiscard]] qk_msgtag_t icu_op(Mword rights, qk_msgtag_t tag, Qk::Utcb *utcb, Qk::Utcb *out);
  void write(qk_msgtag_t tag, Qk::Utcb const *in) const;
  void set_attributes(Qk::Utcb const *in);
  [[nodiscard]] qk_msgtag_t read(Mword mr0, Qk::Utcb *out);
  [[nodiscard]] qk_msgtag_t bind(Mword mr1, Irq *irq, Mword rights);
  void mask_pin(Mword mr1, bool unmask);
  [[nodiscard]] qk_msgtag_t set_pin_mode(Mword mode);
  [[nodiscard]] bool cas_pin(Irq_base *from, Irq_base *to);

  Irq_base *_pin0 = nullptr;
  // Readers on several CPUs take bytes one at a time from the ring.
  Spin_lock<Unsigned8> _read_lock;
  Mword _iflags = I_cr_to_nl;
  Mword _oflags = O_post;
  Mword _lflags = L_echo;
};
