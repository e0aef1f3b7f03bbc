#include "log_object.h"

#include "icu.h"
#include "initial_kobjects.h"
#include "irq.h"
#include "kobject_helper.h"
#include "kstdio.h"
#include "panic.h"
#include "proc.h"
#include "qk/fpage.h"
#include "qk/utcb.h"
#include "task.h"
#include "vkey.h"

Kobject_typeinfo const Vlog::typeinfo = Kobject_typeinfo::of<Vlog, Kobject>();

namespace {

constexpr Mword Right_write = 1;
// Changing the pin's state is for the log's controller, as at the scheduler.
constexpr Mword Right_ctl = 2;
constexpr qk_msgtag_t Schedule(0, 0, 0, qk_msgtag_t::QK_TAG_SCHEDULE);
constexpr Mword Read_more = Mword(1) << 31;

bool _constructed;
alignas(Vlog) unsigned char storage[sizeof(Vlog)];

[[gnu::constructor]] void init_vlog()
{
  Vlog::init();
  Initial_kobjects::register_obj(Vlog::vlog(), Initial_kobjects::Log);
}

// What a read stores for the typed byte c; -1 drops it.
[[nodiscard]] int read_byte(int c, Mword iflags)
{
  if (c == '\n' && (iflags & Vlog::I_nl_to_cr))
    {
      if (iflags & Vlog::I_drop_cr)
        return -1;
      return (iflags & Vlog::I_cr_to_nl) ? '\n' : '\r';
    }
  if (c == '\r')
    {
      if (iflags & Vlog::I_drop_cr)
        return -1;
      if (iflags & Vlog::I_cr_to_nl)
        return '\n';
    }
  return c;
}

} // namespace

Vlog::Vlog()
{
  Vkey::set_irq(&_pin0);
  Vkey::set_echo(Vkey::Echo_crnl);
}

void Vlog::invoke(Mword dst, Mword rights, Trap_state *f, Qk::Utcb *utcb)
{
  bool const recv = dst & Kobject_helper_base::Op_recv;
  Kobject_helper_base::invoke_handler(dst, f, utcb,
    [&](qk_msgtag_t tag, Qk::Utcb const *, Qk::Utcb *out) {
      return handle_op(rights, tag, utcb, out, recv);
    });
}

qk_msgtag_t Vlog::handle_op(Mword rights, qk_msgtag_t tag, Qk::Utcb *utcb, Qk::Utcb *out,
                            bool recv)
{
  switch (tag.label())
    {
    case Protocol:
      return log_op(rights, tag, utcb, out, recv);
    case Protocol_irq:
      return icu_op(rights, tag, utcb, out);
    default:
      return error_tag(-39);
    }
}

qk_msgtag_t Vlog::log_op(Mword rights, qk_msgtag_t tag, Qk::Utcb const *in, Qk::Utcb *out,
                         bool recv)
{
  switch (in->mr[0])
    {
    case Op_write:
      write(tag, in);
      return Schedule;
    case Op_set_attr:
      set_attributes(in);
      return qk_msgtag_t();
    case Op_get_attr:
      out->mr[1] = _iflags;
      out->mr[2] = _oflags;
      out->mr[3] = _lflags;
      return qk_msgtag_t(0, 4, 0, 0);
    default:
      // Without a receive phase the bytes would be lost.
      if (!recv)
        return qk_msgtag_t();
      if (!(rights & Right_write))
        return error_tag(-1);
      return read(in->mr[0], out);
    }
}

void Vlog::write(qk_msgtag_t tag, Qk::Utcb const *in) const
{
  Mword const n = in->mr[1];
  // The bytes must lie within the words that the message carries.
  Mword const carried = tag.words() > 2 ? (tag.words() - 2) * sizeof(Mword) : 0;
  if (n < 1 || n > Max_write || n > carried)
    return;
  auto const *const s = reinterpret_cast<unsigned char const *>(&in->mr[2]);
  for (Mword i = 0; i < n; ++i)
    {
      unsigned char const b = s[i];
      if (b == '\r' && (_oflags & O_cr_to_nl))
        putchar('\n');
      else if (!(b == '\r' && (_oflags & O_drop_cr)))
        putchar(b);
    }
}

void Vlog::set_attributes(Qk::Utcb const *in)
{
  _iflags = in->mr[1];
  _oflags = in->mr[2] | O_post;
  _lflags = in->mr[3];
  if (!(_lflags & L_echo))
    Vkey::set_echo(Vkey::Echo_none);
  else
    Vkey::set_echo((_oflags & O_cr_to_nl) ? Vkey::Echo_crnl : Vkey::Echo_typed);
}

qk_msgtag_t Vlog::read(Mword mr0, Qk::Utcb *out)
{
  Mword max = mr0 >> 16;
  if (max > Max_read)
    max = Max_read;
  auto *const buf = reinterpret_cast<unsigned char *>(&out->mr[1]);
  Mword count = 0;
  Spin_lock_guard<Unsigned8> const guard(_read_lock);
  for (;;)
    {
      int const c = Vkey::peek();
      if (c < 0)
        {
          out->mr[0] = count | Read_more;
          return qk_msgtag_t();
        }
      if (count == max)
        {
          out->mr[0] = count;
          return qk_msgtag_t();
        }
      Vkey::consume();
      int const b = read_byte(c, _iflags);
      if (b >= 0)
        buf[count++] = static_cast<unsigned char>(b);
    }
}

qk_msgtag_t Vlog::icu_op(Mword rights, qk_msgtag_t tag, Qk::Utcb *utcb, Qk::Utcb *out)
{
  unsigned const words = tag.words();
  if (!words)
    return error_tag(-1001);

  Mword const op = utcb->mr[0];
  if (op == Icu_base::Op_unmask || op == Icu_base::Op_mask)
    {
      if (words >= 2 && (rights & Right_ctl))
        mask_pin(utcb->mr[1], op == Icu_base::Op_unmask);
      return Schedule;
    }
  if (int const e = Icu_base::check_request(tag, op))
    return error_tag(e);

  switch (op)
    {
    case Icu_base::Op_bind:
    case Icu_base::Op_unbind:
      {
        if (words + 2 > Qk::Utcb_mrs || !utcb->mr[words])
          return error_tag(-22);
        Qk_fpage const fp(utcb->mr[words + 1]);
        if (fp.type() != Qk_fpage::Obj)
          {
            utcb->error = Qk::Ipc_send_overflow;
            return qk_msgtag_t(qk_msgtag_t::QK_TAG_ERROR);
          }
        Task *const caller = current_task();
        Cap_slot const *const s = caller ? caller->slot(fp.base()) : nullptr;
        Irq *const irq = s && !s->empty() ? kobject_cast<Irq>(s->obj()) : nullptr;
        if (!irq)
          return error_tag(-22);
        if (op == Icu_base::Op_bind)
          return bind(utcb->mr[1], irq, s->rights());
        if (!(rights & Right_ctl))
          return error_tag(-1);
        if (utcb->mr[1] == 0)
          {
            Proc::Status const st = Proc::cli_save();
            if (Irq_base *const o = pin_irq())
              o->chip()->unbind(o);
            Proc::sti_restore(st);
          }
        return qk_msgtag_t();
      }
    case Icu_base::Op_info:
      out->mr[0] = 0;
      out->mr[1] = 1;
      out->mr[2] = 0;
      return qk_msgtag_t(0, 3, 0, 0);
    case Icu_base::Op_msi_info:
      return error_tag(-38);
    default:
      if (utcb->mr[1] != 0)
        return error_tag(-22);
      if (!(rights & Right_ctl))
        return error_tag(-1);
      return set_pin_mode(utcb->mr[2]);
    }
}

bool Vlog::cas_pin(Irq_base *from, Irq_base *to)
{
  return __atomic_compare_exchange_n(&_pin0, &from, to, false, __ATOMIC_ACQ_REL,
                                     __ATOMIC_ACQUIRE);
}

qk_msgtag_t Vlog::bind(Mword mr1, Irq *irq, Mword rights)
{
  if (!(rights & Right_write))
    return error_tag(-1);

  Proc::Status const s = irq->irq_lock.lock_save();
  int r = 0;
  // A pin that cannot take the object leaves it where it is.
  if (mr1 != 0 || (pin_irq() && pin_irq() != irq))
    r = -22;
  else
    {
      irq->chip()->unbind(irq);
      irq->set_chip(this, 0);
      irq->switch_mode(true);
      if (irq->unmasked())
        Irq_chip_virt::unmask(0);
      else
        Irq_chip_virt::mask(0);
      if (!cas_pin(nullptr, irq))
        {
          irq->chip()->unbind(irq);
          r = -22;
        }
    }
  irq->irq_lock.unlock_restore(s);
  return error_tag(r);
}

void Vlog::unbind(Irq_base *irq)
{
  if (irq->chip() == this && irq->pin() == 0 && pin_irq() == irq && cas_pin(irq, nullptr))
    irq->set_chip(Irq_chip_soft::sw_chip(), 0);
}

void Vlog::mask_pin(Mword mr1, bool unmask)
{
  Irq *const o = static_cast<Irq *>(pin_irq());
  if (mr1 != 0 || !o)
    return;
  if (!o->cas_unmasked(unmask))
    return;
  if (unmask)
    Irq_chip_virt::unmask(0);
  else
    Irq_chip_virt::mask(0);
}

qk_msgtag_t Vlog::set_pin_mode(Mword mode)
{
  int const r = set_mode(0, mode);
  if (Irq_base *const o = pin_irq())
    {
      Irq *const irq = static_cast<Irq *>(o);
      Proc::Status const s = irq->irq_lock.lock_save();
      if (irq->chip() == this && irq->pin() == 0)
        irq->switch_mode(is_edge_triggered(0));
      irq->irq_lock.unlock_restore(s);
    }
  return error_tag(r);
}

void Vlog::operator delete(Vlog *, std::destroying_delete_t)
{
  printf("WARNING: tried to delete kernel Vlog object.\n");
}

void Vlog::init()
{
  assert(!_constructed);
  new (storage) Vlog();
  _constructed = true;
}

Vlog *Vlog::vlog()
{
  return reinterpret_cast<Vlog *>(storage);
}
