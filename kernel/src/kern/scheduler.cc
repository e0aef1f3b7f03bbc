#include "scheduler.h"

#include "arm/cpu.h"
#include "icu.h"
#include "initial_kobjects.h"
#include "irq.h"
#include "kobject_helper.h"
#include "kstdio.h"
#include "obj_space.h"
#include "panic.h"
#include "proc.h"
#include "qk/fpage.h"
#include "qk/utcb.h"
#include "task.h"
#include "thread.h"

Kobject_typeinfo const Scheduler::typeinfo = Kobject_typeinfo::of<Scheduler, Kobject>();

namespace {

// Makes a receiving caller go on to receive without an answer.
constexpr qk_msgtag_t No_reply(0, 0, 0, qk_msgtag_t::QK_TAG_SCHEDULE);
constexpr qk_msgtag_t Item_refused(qk_msgtag_t::QK_TAG_ERROR);

// Priority word of an extended parameter block, and the block's least size.
constexpr Mword Param_extended = ~Mword(0);
constexpr Mword Param_extended_min_bytes = 24;

// Every CPU's kernel context is a thread, which counts its ticks.
Unsigned64 kernel_thread_time(unsigned cpu)
{
  Context const *const k = Context::kernel_context(cpu);
  return k ? static_cast<Thread const *>(k)->consumed_time() : 0;
}

bool _constructed;
alignas(Scheduler) unsigned char storage[sizeof(Scheduler)];

[[gnu::constructor]] void init_scheduler()
{
  Scheduler::init();
  Initial_kobjects::register_obj(Scheduler::scheduler(), Initial_kobjects::Scheduler);
}

// The capability slot that the message's first typed item names; null
// with the answer in *err when there is none. An item that is not an
// object flexpage sets the caller's UTCB error.
[[nodiscard]] Cap_slot const *item_slot(qk_msgtag_t tag, Qk::Utcb *utcb, qk_msgtag_t *err)
{
  *err = error_tag(-22);
  unsigned const words = tag.words();
  if (!tag.items() || words + 2 > Qk::Utcb_mrs || !utcb->mr[words])
    return nullptr;
  Qk_fpage const fp(utcb->mr[words + 1]);
  if (fp.type() != Qk_fpage::Obj)
    {
      utcb->error = Qk::Ipc_send_overflow;
      *err = Item_refused;
      return nullptr;
    }
  Task *const caller = current_task();
  Cap_slot const *const s = caller ? caller->slot(fp.base()) : nullptr;
  return s && !s->empty() ? s : nullptr;
}

} // namespace

Unsigned64 (*Scheduler::idle_consumed_time)(unsigned cpu) = kernel_thread_time;

void Scheduler::invoke(Mword dst, Mword rights, Trap_state *f, Qk::Utcb *utcb)
{
  Kobject_helper_base::invoke_handler(dst, f, utcb,
                                      [&](qk_msgtag_t tag, Qk::Utcb const *, Qk::Utcb *out) {
                                        return handle_op(rights, tag, utcb, out);
                                      });
}

qk_msgtag_t Scheduler::handle_op(Mword rights, qk_msgtag_t tag, Qk::Utcb *utcb, Qk::Utcb *out)
{
  if (tag.label() == Protocol_icu)
    return icu_op(rights, tag, utcb, out);
  if (tag.label() != Protocol)
    return error_tag(-39);
  if (!tag.words())
    return error_tag(-1001);

  switch (utcb->mr[0])
    {
    case Op_info:
      return sys_info(tag, utcb, out);
    case Op_run_thread:
      return sys_run_thread(rights, tag, utcb);
    case Op_idle_time:
      return sys_idle_time(tag, utcb, out);
    default:
      return error_tag(-38);
    }
}

qk_msgtag_t Scheduler::sys_info(qk_msgtag_t tag, Qk::Utcb const *in, Qk::Utcb *out)
{
  if (tag.words() < 2 || tag.words() + tag.items() > Qk::Utcb_mrs)
    return error_tag(-1001);
  Sched_cpu_set const set(in->mr[1], 0);
  if (set.offset() >= Sched_cpu_set::Nr_cpus)
    return error_tag(-34);
  out->mr[0] = set.bitmap_of(Cpu::present_mask());
  out->mr[1] = Sched_cpu_set::Nr_cpus;
  out->mr[2] = 2;
  return qk_msgtag_t(0, 3, 0, 0);
}

qk_msgtag_t Scheduler::sys_run_thread(Mword rights, qk_msgtag_t tag, Qk::Utcb *utcb)
{
  unsigned const words = tag.words();
  if (words < 5)
    return error_tag(-22);
  qk_msgtag_t err;
  Cap_slot const *const s = item_slot(tag, utcb, &err);
  if (!s)
    return err;
  Thread *const t = kobject_cast<Thread>(s->obj());
  if (!t)
    return error_tag(-22);
  // Placing a thread changes it and the CPUs' load: only the controller
  // of both may.
  if (!(s->rights() & Right_ctl) || !(rights & Right_ctl))
    return error_tag(-1);

  // The parameter record is the words from MR1 on.
  Mword param[Qk::Utcb_mrs];
  unsigned const nparam = words - 1;
  for (unsigned i = 0; i < nparam; ++i)
    param[i] = utcb->mr[i + 1];
  if (Signed32(param[2]) < 0)
    {
      if (param[2] != Param_extended)
        return error_tag(-34);
      if (param[3] > nparam * sizeof(Mword) || param[3] < Param_extended_min_bytes)
        return error_tag(-22);
    }

  Sched_cpu_set const set(param[0], param[1]);
  unsigned const cpu
    = set.choose(t->home_cpu(), current_cpu(), Cpu::present_mask(), Cpu::online_mask());
  // A set without an online CPU would leave the thread on none.
  if (cpu == Per_cpu_data::Invalid_cpu)
    return error_tag(-22);
  Migration m{cpu, param, false};
  t->migrate(&m);
  return qk_msgtag_t();
}

qk_msgtag_t Scheduler::sys_idle_time(qk_msgtag_t tag, Qk::Utcb const *in, Qk::Utcb *out)
{
  if (tag.words() < 3 || tag.words() + tag.items() > Qk::Utcb_mrs)
    return error_tag(-1001);
  Sched_cpu_set const set(in->mr[1], in->mr[2]);
  if (set.offset() >= Sched_cpu_set::Nr_cpus)
    return error_tag(-22);
  unsigned const cpu = set.first_of(Cpu::online_mask());
  if (cpu >= Sched_cpu_set::Nr_cpus)
    return error_tag(-22);
  // Read without a lock: torn only while that CPU updates it.
  Unsigned64 const t = idle_consumed_time(cpu);
  out->mr[0] = Mword(t);
  out->mr[1] = Mword(t >> 32);
  return qk_msgtag_t(0, 2, 0, 0);
}

// ---- the one-line interrupt controller ----

qk_msgtag_t Scheduler::icu_op(Mword rights, qk_msgtag_t tag, Qk::Utcb *utcb, Qk::Utcb *out)
{
  unsigned const words = tag.words();
  if (!words)
    return error_tag(-1001);

  Mword const op = utcb->mr[0];
  if (op == Icu_base::Op_unmask || op == Icu_base::Op_mask)
    {
      // Changing the line's state is for the scheduler's controller.
      if (words >= 2 && utcb->mr[1] == 0 && (rights & Right_ctl))
        mask(op == Icu_base::Op_unmask);
      return No_reply;
    }
  if (int const e = Icu_base::check_request(tag, op))
    return error_tag(e);

  switch (op)
    {
    case Icu_base::Op_bind:
    case Icu_base::Op_unbind:
      {
        qk_msgtag_t err;
        Cap_slot const *const s = item_slot(tag, utcb, &err);
        if (!s)
          return err;
        Irq *const irq = kobject_cast<Irq>(s->obj());
        if (!irq)
          return error_tag(-22);
        if (op == Icu_base::Op_bind)
          {
            if (!(s->rights() & Right_w))
              return error_tag(-1);
            if (utcb->mr[1] != 0)
              return error_tag(-22);
            return bind(irq);
          }
        if (!(rights & Right_ctl))
          return error_tag(-1);
        if (utcb->mr[1] == 0)
          detach();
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
      {
        Proc::Status const st = Proc::cli_save();
        if (Irq *const irq = bound_irq())
          if (irq->chip() == this && irq->pin() == 0)
            irq->switch_mode(is_edge_triggered(0));
        Proc::sti_restore(st);
      }
      return qk_msgtag_t();
    }
}

qk_msgtag_t Scheduler::bind(Irq *irq)
{
  int r = 0;
  Proc::Status const s = irq->irq_lock.lock_save();
  Irq *const cur = bound_irq();
  if (cur && cur != irq)
    r = -22;
  else if (!cur)
    {
      irq->chip()->unbind(irq);
      irq->set_chip(this, 0);
      irq->switch_mode(is_edge_triggered(0));
      __atomic_store_n(&_irq, irq, __ATOMIC_RELEASE);
    }
  irq->irq_lock.unlock_restore(s);
  return error_tag(r);
}

void Scheduler::detach()
{
  Proc::Status const s = Proc::cli_save();
  if (Irq *const irq = bound_irq())
    unbind(irq);
  Proc::sti_restore(s);
}

void Scheduler::unbind(Irq_base *irq)
{
  Irq *expected = static_cast<Irq *>(irq);
  (void)__atomic_compare_exchange_n(&_irq, &expected, nullptr, false, __ATOMIC_ACQ_REL,
                                    __ATOMIC_ACQUIRE);
  Irq_chip::unbind(irq);
}

void Scheduler::mask(bool unmask)
{
  Proc::Status const s = Proc::cli_save();
  if (Irq *const irq = bound_irq())
    irq->set_unmasked(unmask);
  Proc::sti_restore(s);
}

void Scheduler::cpu_online()
{
  // Hits run with interrupts disabled, as from the interrupt dispatch.
  Proc::Status const s = Proc::cli_save();
  if (Irq *const irq = bound_irq())
    irq->hit();
  Proc::sti_restore(s);
}

void Scheduler::operator delete(Scheduler *, std::destroying_delete_t)
{
  printf("WARNING: tried to delete kernel scheduler object.\n"
         "         The system is now useless\n");
}

void Scheduler::init()
{
  assert(!_constructed);
  new (storage) Scheduler();
  _constructed = true;
}

Scheduler *Scheduler::scheduler()
{
  return reinterpret_cast<Scheduler *>(storage);
}
