#pragma once
// The interrupt-controller object: through it user level attaches IRQ
// objects to the board's interrupt pins, detaches them, masks, unmasks and
// sets the trigger mode of pins and learns how many interrupts there are.
// The one instance also answers the platform-control protocol (reboot).
// It is static and never freed.

#include <new>

#include "icu_protocol.h"
#include "kobject.h"
#include "qk/err.h"
#include "qk/msgtag.h"
#include "types.h"

class Irq;
class Irq_mgr;
namespace Qk { struct Utcb; }

class Icu_base : public Kobject, public Icu_protocol
{
public:
  static Kobject_typeinfo const typeinfo;

  Icu_base() = default;
  ~Icu_base() override = default;

  [[nodiscard]] Kobject_dyn_type dyn_type() const override { return {&typeinfo, this}; }
  void invoke(Mword dst, Mword rights, Trap_state *f, Qk::Utcb *utcb) override;

  // The send phase: in holds the message and takes the IPC error of a
  // refused item, out takes the reply words.
  [[nodiscard]] virtual qk_msgtag_t handle_op(Mword rights, qk_msgtag_t tag, Qk::Utcb *in,
                                              Qk::Utcb *out);

  // The manager the operations go to; null: the board's.
  static Irq_mgr *mgr_override;

private:
  [[nodiscard]] static Irq_mgr *mgr();
  void mask_irq(Mword nr, bool unmask) override;
  [[nodiscard]] qk_msgtag_t bind_irq(Mword nr, Irq *irq) override;
  [[nodiscard]] qk_msgtag_t unbind_irq(Mword nr) override;
  void info(Mword *nr_irqs, Mword *nr_msis) override;
  [[nodiscard]] qk_msgtag_t msi_info(Qk::Utcb const *in, Qk::Utcb *out) override;
  [[nodiscard]] qk_msgtag_t set_irq_mode(Mword nr, Mword mode) override;
};

class Icu final : public Icu_base
{
public:
  static Kobject_typeinfo const typeinfo;

  Icu() = default;
  ~Icu() override = default;

  [[nodiscard]] Kobject_dyn_type dyn_type() const override { return {&typeinfo, this}; }
  [[nodiscard]] qk_msgtag_t handle_op(Mword rights, qk_msgtag_t tag, Qk::Utcb *in,
                                      Qk::Utcb *out) override;

  // Frees nothing: the object stays usable through other capabilities.
  static void operator delete(Icu *icu, std::destroying_delete_t);

  // Builds the one instance (once).
  static void init();
  [[nodiscard]] static Icu *icu();
};
