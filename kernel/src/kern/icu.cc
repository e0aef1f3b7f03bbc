#include "icu.h"

#include "initial_kobjects.h"
#include "irq.h"
#include "irq_chip_soft.h"
#include "irq_mgr.h"
#include "kobject_helper.h"
#include "kobject_hooks.h"
#include "kstdio.h"
#include "panic.h"
#include "platform_control.h"
#include "proc.h"
#include "qk/utcb.h"
#include "task.h"

Kobject_typeinfo const Icu_base::typeinfo = Kobject_typeinfo::of<Icu_base, Kobject>();
Kobject_typeinfo const Icu::typeinfo = Kobject_typeinfo::of<Icu, Icu_base>();

Irq_mgr *Icu_base::mgr_override;

namespace {

constexpr Mword Right_write = 1;
// Operations that change a pin or the board are for the controller's
// holder with this right; info and bind stay open.
constexpr Mword Right_ctl = 2;
constexpr Mword Msi_supported = Mword(1) << 31;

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
  bool const recv = dst & Kobject_helper_base::Op_recv;
  bool const open_wait = dst & Kobject_helper_base::Op_open_wait;
  if (!(dst & Kobject_helper_base::Op_send))
    {
      if (recv)
        Kobject_hooks::receive(f, utcb, open_wait);
      return;
    }

  Reply reply = Reply::Answer;
  qk_msgtag_t const r = handle(rights, qk_msgtag_t(f->r[0]), utcb, recv ? utcb : &Kobject_helper_base::scratch_utcb,
                               &reply);
  switch (reply)
    {
    case Reply::Item_error:
      utcb->error = Qk::Ipc_send_overflow;
      f->r[0] = qk_msgtag_t::QK_TAG_ERROR;
      return;
    case Reply::Receive:
      if (recv)
        Kobject_hooks::receive(f, utcb, open_wait);
      return;
    case Reply::Answer:
      if (recv)
        f->r[0] = r.raw;
      return;
    }
}

qk_msgtag_t Icu_base::handle(Mword rights, qk_msgtag_t tag, Qk::Utcb *in, Qk::Utcb *out,
                             Reply *reply)
{
  if (tag.label() != Protocol)
    return error_tag(-39);
  return icu_op(rights, tag, in, out, reply);
}

int Icu_base::check_request(qk_msgtag_t tag, Mword op)
{
  // Words each operation needs, and whether it needs an item.
  unsigned need = 0;
  bool need_item = false;
  switch (op)
    {
    case Op_bind:
    case Op_unbind:
      need = 2;
      need_item = true;
      break;
    case Op_info:
      need = 1;
      break;
    case Op_msi_info:
      need = 4;
      break;
    case Op_set_mode:
      need = 3;
      break;
    default:
      return -38;
    }
  unsigned const words = tag.words();
  unsigned const items = tag.items();
  if (words < need || (need_item && !items) || words + items > Qk::Utcb_mrs)
    return -1001;
  return 0;
}

qk_msgtag_t Icu_base::icu_op(Mword rights, qk_msgtag_t tag, Qk::Utcb *in, Qk::Utcb *out,
                             Reply *reply)
{
  unsigned const words = tag.words();
  if (!words)
    return error_tag(-1001);

  Mword const op = in->mr[0];
  if (op == Op_unmask || op == Op_mask)
    {
      *reply = Reply::Receive;
      if (words >= 2 && (rights & Right_ctl))
        mask(in->mr[1], op == Op_unmask);
      return qk_msgtag_t();
    }
  if (int const e = check_request(tag, op))
    return error_tag(e);

  switch (op)
    {
    case Op_bind:
    case Op_unbind:
      {
        Irq *irq = nullptr;
        Mword irq_rights = 0;
        qk_msgtag_t const e = item_irq(tag, in, &irq, &irq_rights, reply);
        if (!irq)
          return e;
        if (op == Op_bind)
          return bind(in->mr[1], irq, irq_rights);
        if (!(rights & Right_ctl))
          return error_tag(-1);
        return unbind(in->mr[1]);
      }
    case Op_info:
      {
        Irq_mgr *const m = mgr();
        out->mr[1] = m->nr_irqs();
        out->mr[2] = m->nr_msis();
        out->mr[0] = out->mr[2] ? Msi_supported : 0;
        return qk_msgtag_t(0, 3, 0, 0);
      }
    case Op_msi_info:
      return msi_info(in, out);
    default:
      if (!(rights & Right_ctl))
        return error_tag(-1);
      return set_mode(in->mr[1], in->mr[2]);
    }
}

qk_msgtag_t Icu_base::item_irq(qk_msgtag_t tag, Qk::Utcb const *in, Irq **irq, Mword *rights,
                               Reply *reply)
{
  unsigned const words = tag.words();
  if (words + 2 > Qk::Utcb_mrs || !in->mr[words])
    return error_tag(-22);
  Qk_fpage const fp(in->mr[words + 1]);
  if (fp.type() != Qk_fpage::Obj)
    {
      *reply = Reply::Item_error;
      return qk_msgtag_t();
    }
  Task *const caller = current_task();
  Cap_slot const *const s = caller ? caller->slot(fp.base()) : nullptr;
  if (!s || s->empty())
    return error_tag(-22);
  *irq = kobject_cast<Irq>(s->obj());
  *rights = s->rights();
  return error_tag(-22);
}

qk_msgtag_t Icu_base::bind(Mword mr1, Irq *irq, Mword rights)
{
  if (!(rights & Right_write))
    return error_tag(-1);

  int r = 0;
  Proc::Status const s = irq->irq_lock.lock_save();
  Irq_mgr::Chip_pin const cp = mgr()->chip_pin(mr1);
  Irq_chip_gen *const chip = pin_chip(cp);
  // A pin that cannot take the object leaves it where it is.
  if (!chip || !(chip->is_free(cp.pin) || chip->irq(cp.pin) == irq))
    r = -22;
  else
    {
      irq->chip()->unbind(irq);
      if (!chip->attach(irq, cp.pin, true))
        r = -22;
      else
        // A bound IRQ sender routes it on to its thread's CPU.
        chip->set_cpu(cp.pin, 0);
    }
  irq->irq_lock.unlock_restore(s);
  return error_tag(r);
}

qk_msgtag_t Icu_base::unbind(Mword mr1)
{
  Irq_mgr::Chip_pin const cp = mgr()->chip_pin(mr1);
  Proc::Status const s = Proc::cli_save();
  if (Irq_chip_gen *const chip = pin_chip(cp))
    if (Irq_base *const o = chip->irq(cp.pin))
      o->chip()->unbind(o);
  Proc::sti_restore(s);
  return qk_msgtag_t();
}

// Unlike the IRQ object's own unmask, this one ignores queued interrupts.
void Icu_base::mask(Mword mr1, bool unmask)
{
  Irq_mgr::Chip_pin const cp = mgr()->chip_pin(mr1);
  Proc::Status const s = Proc::cli_save();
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

qk_msgtag_t Icu_base::set_mode(Mword mr1, Mword mode)
{
  Irq_mgr::Chip_pin const cp = mgr()->chip_pin(mr1);
  Irq_chip_gen *const chip = pin_chip(cp);
  if (!chip || cp.pin >= chip->nr_pins())
    return error_tag(-22);

  Proc::Status const s = Proc::cli_save();
  int const r = chip->set_mode(cp.pin, mode);
  if (Irq_base *const o = chip->irq(cp.pin))
    if (o->chip() == chip && o->pin() == cp.pin)
      o->switch_mode(chip->is_edge_triggered(cp.pin));
  Proc::sti_restore(s);
  return error_tag(r);
}

qk_msgtag_t Icu_base::msi_info(Qk::Utcb const *in, Qk::Utcb *out)
{
  Irq_mgr *const m = mgr();
  if (!m->nr_msis())
    return error_tag(-38);
  Signed64 const r = m->msg(in->mr[1]);
  if (r < 0)
    return error_tag(int(r));
  out->mr[0] = Mword(r);
  out->mr[1] = Mword(Unsigned64(r) >> 32);
  out->mr[2] = in->mr[1];
  out->mr[3] = 0;
  return qk_msgtag_t(0, 4, 0, 0);
}

// ---- Icu ----

qk_msgtag_t Icu::handle(Mword rights, qk_msgtag_t tag, Qk::Utcb *in, Qk::Utcb *out,
                        Reply *reply)
{
  if (tag.label() != Protocol_pfc)
    return Icu_base::handle(rights, tag, in, out, reply);

  if (!tag.words())
    return error_tag(-1001);
  switch (in->mr[0])
    {
    case Pfc_suspend:
      return error_tag(-16);
    case Pfc_shutdown:
      if (!(rights & Right_ctl))
        return error_tag(-1);
      if (tag.words() != 2)
        return error_tag(-22);
      if (in->mr[1] != Shutdown_reboot)
        return error_tag(-38);
      Platform_control::reboot();
    case Pfc_cpu_enable:
      return qk_msgtag_t();
    default:
      return error_tag(-38);
    }
}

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
  return reinterpret_cast<Icu *>(storage);
}
