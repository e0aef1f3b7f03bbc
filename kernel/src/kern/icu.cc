/*
 * Carries out the interrupt-controller operations on the pins that the interrupt manager names,
 * and answers platform control for the one static instance. A request enters through
 * Icu_base::invoke() and the virtual handle_op(); Icu takes out the platform-control label and
 * passes the rest to the base, where icu_op() checks the message and calls back into the pin
 * operations here. Those translate the number to a chip and pin through mgr() and change the pin
 * with interrupts off.
 */
#include "icu.h"

#include "initial_kobjects.h"
#include "irq.h"
#include "irq_chip_soft.h"
#include "irq_mgr.h"
#include "kobject_helper.h"
#include "kstdio.h"
#include "panic.h"
#include "platform_control.h"
#include "proc.h"
#include "qk/icu_proto.h"
#include "qk/utcb.h"

Kobject_typeinfo const Icu_base::typeinfo = Kobject_typeinfo::of<Icu_base, Kobject>();
Kobject_typeinfo const Icu::typeinfo = Kobject_typeinfo::of<Icu, Icu_base>();

Irq_mgr *Icu_base::mgr_override;

namespace {

bool _constructed;
alignas(Icu) unsigned char storage[sizeof(Icu)];

// Every chip that the manager names keeps a pin table; the software chip
// has no pins to attach to.
[[nodiscard]] Irq_chip_gen *pin_chip(Irq_mgr::Chip_pin const &cp)
{
  if (!cp.chip || cp.chip == Irq_chip_soft::sw_chip())
    return nullptr;
  return static_cast<Irq_chip_gen *>(cp.chip);
}

[[gnu::constructor]] void init_icu()
{
  // The object has to be built before it is registered, since registration publishes its address.
  Icu::init();
  Initial_kobjects::register_obj(Icu::icu(), Initial_kobjects::Icu);
}

} // namespace

// ---- Icu_base ----

Irq_mgr *Icu_base::mgr()
{
  return mgr_override ? mgr_override : Irq_mgr::irq_mgr;
}

void Icu_base::invoke(Mword dst, Mword rights, Trap_state *f, Qk::Utcb *utcb)
{
  Kobject_helper_base::invoke_handler(dst, f, utcb,
                                      [&](qk_msgtag_t tag, Qk::Utcb *in, Qk::Utcb *out) {
                                        return handle_op(rights, tag, in, out);
                                      });
}

qk_msgtag_t Icu_base::handle_op(Mword rights, qk_msgtag_t tag, Qk::Utcb *in, Qk::Utcb *out)
{
  if (tag.label() != Qk::Proto_irq)
    return error_tag(Qk::QK_EBADPROTO);
  return icu_op(rights, tag, in, out);
}

qk_msgtag_t Icu_base::bind_irq(Mword nr, Irq *irq)
{
  Qk::Err r = Qk::QK_EOK;
  // The lock is held from the check of the pin to the attachment, so the object's own binding
  // cannot change in between under the same lock.
  Proc::Status const s = irq->irq_lock.lock_save();
  Irq_mgr::Chip_pin const cp = mgr()->chip_pin(nr);
  Irq_chip_gen *const chip = pin_chip(cp);
  // A pin that cannot take the object leaves it where it is.
  if (!chip || !(chip->is_free(cp.pin) || chip->irq(cp.pin) == irq))
    r = Qk::QK_EINVAL;
  else
    {
      // An IRQ object sits on one pin at a time, so it leaves its old chip before it is attached.
      // If the attachment then fails, it stays unbound.
      irq->chip()->unbind(irq);
      if (!chip->attach(irq, cp.pin, true))
        r = Qk::QK_EINVAL;
      else
        // A bound IRQ sender routes it on to its thread's CPU.
        chip->set_cpu(cp.pin, 0);
    }
  irq->irq_lock.unlock_restore(s);
  return error_tag(r);
}

qk_msgtag_t Icu_base::unbind_irq(Mword nr)
{
  Irq_mgr::Chip_pin const cp = mgr()->chip_pin(nr);
  Proc::Status const s = Proc::cli_save();
  // A number without a pin or without an object is no error: the answer is the same empty tag.
  if (Irq_chip_gen *const chip = pin_chip(cp))
    if (Irq_base *const o = chip->irq(cp.pin))
      o->chip()->unbind(o);
  Proc::sti_restore(s);
  return qk_msgtag_t();
}

// Unlike the IRQ object's own unmask, this one ignores queued interrupts.
void Icu_base::mask_irq(Mword nr, bool unmask)
{
  Irq_mgr::Chip_pin const cp = mgr()->chip_pin(nr);
  Proc::Status const s = Proc::cli_save();
  // The chip is touched only when the object's state really changes, so a repeated mask costs no
  // hardware access. A pin without an object is left alone.
  if (Irq_chip_gen *const chip = pin_chip(cp))
    if (Irq_base *const o = chip->irq(cp.pin))
      if (o->unmasked() != unmask)
        {
          o->set_unmasked(unmask);
          if (unmask)
            chip->unmask(cp.pin);
          else
            chip->mask(cp.pin);
        }
  Proc::sti_restore(s);
}

qk_msgtag_t Icu_base::set_irq_mode(Mword nr, Mword mode)
{
  Irq_mgr::Chip_pin const cp = mgr()->chip_pin(nr);
  Irq_chip_gen *const chip = pin_chip(cp);
  if (!chip || cp.pin >= chip->nr_pins())
    return error_tag(Qk::QK_EINVAL);

  Proc::Status const s = Proc::cli_save();
  int const r = chip->set_mode(cp.pin, mode);
  // The object follows the mode the chip reports after the call, not the one requested, so a
  // refused change keeps the two in step. The test of chip and pin ensures that the object really
  // belongs to this pin.
  if (Irq_base *const o = chip->irq(cp.pin))
    if (o->chip() == chip && o->pin() == cp.pin)
      o->switch_mode(chip->is_edge_triggered(cp.pin));
  Proc::sti_restore(s);
  // The chip's answer is the label, whatever it means.
  return qk_msgtag_t(r, 0, 0, 0);
}

void Icu_base::info(Mword *nr_irqs, Mword *nr_msis)
{
  Irq_mgr *const m = mgr();
  *nr_irqs = m->nr_irqs();
  *nr_msis = m->nr_msis();
}

qk_msgtag_t Icu_base::msi_info(Qk::Utcb const *in, Qk::Utcb *out)
{
  Irq_mgr *const m = mgr();
  if (!m->nr_msis())
    return error_tag(Qk::QK_ENOSYS);
  Qk::Icu_msg const q(in);
  Signed64 const r = m->msg(q.msi());
  // A negative result is an error and becomes the label; any other is the 64-bit message, split
  // over two words. With a 32-bit Mword, 0x1fee00000 gives 0xfee00000 in MR0 and 1 in MR1.
  if (r < 0)
    return qk_msgtag_t(int(r), 0, 0, 0);
  out->mr[0] = Mword(r);
  out->mr[1] = Mword(Unsigned64(r) >> 32);
  out->mr[2] = q.msi();
  out->mr[3] = 0;
  return qk_msgtag_t(0, 4, 0, 0);
}

// ---- Icu ----

qk_msgtag_t Icu::handle_op(Mword rights, qk_msgtag_t tag, Qk::Utcb *in, Qk::Utcb *out)
{
  if (tag.label() != Qk::Proto_platform_control)
    return Icu_base::handle_op(rights, tag, in, out);

  if (!tag.words())
    return error_tag(Qk::QK_EMSGTOOSHORT);
  Qk::Msg_words const m(static_cast<Qk::Utcb const *>(in));
  switch (m.op())
    {
    case Qk::Pfc_suspend:
      return error_tag(Qk::QK_EBUSY);
    case Qk::Pfc_shutdown:
      // The right is checked before the length and the argument, so a caller without it learns
      // only QK_EPERM.
      if (!(rights & Qk::Cap_right_ctl))
        return error_tag(Qk::QK_EPERM);
      if (tag.words() != 2)
        return error_tag(Qk::QK_EINVAL);
      // Reboot is the only kind of shutdown supported.
      if (m.mr(1) != Qk::Pfc_shutdown_reboot)
        return error_tag(Qk::QK_ENOSYS);
      Platform_control::reboot();
    case Qk::Pfc_cpu_enable:
      return qk_msgtag_t();
    default:
      return error_tag(Qk::QK_ENOSYS);
    }
}

// Because this is the destroying form, the destructor does not run either, and the object in
// static storage keeps working.
void Icu::operator delete(Icu *, std::destroying_delete_t)
{
  printf("WARNING: tried to delete kernel ICU object.\n"
         "         The system is now useless\n");
}

void Icu::init()
{
  assert(!_constructed);
  new (storage) Icu();
  _constructed = true;
}

Icu *Icu::icu()
{
  // The address is fixed from the start, but there is an object behind it only after init().
  return reinterpret_cast<Icu *>(storage);
}
