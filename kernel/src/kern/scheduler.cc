/*
 * Serves the messages sent to the scheduler object. invoke() passes a request to handle_op(),
 * which picks the protocol by label and the operation by opcode; a sys_ function then checks it,
 * matches its CPU set against the CPU masks and returns the reply tag, with words in the reply
 * UTCB for the two queries. Placing a thread ends in the thread's own migrate(). init() must run
 * before scheduler() is used, as the single instance lives in raw static storage.
 */
#include "scheduler.h"

#include "arm/cpu.h"
#include "initial_kobjects.h"
#include "irq.h"
#include "item_cap.h"
#include "kobject_helper.h"
#include "kstdio.h"
#include "panic.h"
#include "proc.h"
#include "qk/utcb.h"
#include "thread.h"

Kobject_typeinfo const Scheduler::typeinfo = Kobject_typeinfo::of<Scheduler, Kobject>();

namespace {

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

} // namespace

Unsigned64 (*Scheduler::idle_consumed_time)(unsigned cpu) = kernel_thread_time;

void Scheduler::invoke(Mword dst, Mword rights, Trap_state *f, Qk::Utcb *utcb)
{
  Kobject_helper_base::invoke_handler(dst, f, utcb,
                                      [&](qk_msgtag_t tag, Qk::Utcb const *, Qk::Utcb *out) {
                                        // Passes the captured utcb, not the handler's const one,
                                        // because a refused item writes its IPC error there.
                                        return handle_op(rights, tag, utcb, out);
                                      });
}

qk_msgtag_t Scheduler::handle_op(Mword rights, qk_msgtag_t tag, Qk::Utcb *utcb, Qk::Utcb *out)
{
  if (tag.label() == Qk::Proto_irq)
    return icu_op(rights, tag, utcb, out);
  if (tag.label() != Qk::Proto_scheduler)
    return error_tag(Qk::QK_EBADPROTO);
  if (!tag.words())
    return error_tag(Qk::QK_EMSGTOOSHORT);

  switch (Qk::Sched_msg<Qk::Utcb const>(utcb).op())
    {
    case Qk::Sched_info:
      return sys_info(tag, utcb, out);
    case Qk::Sched_run_thread:
      return sys_run_thread(rights, tag, utcb);
    case Qk::Sched_idle_time:
      return sys_idle_time(tag, utcb, out);
    default:
      return error_tag(Qk::QK_ENOSYS);
    }
}

qk_msgtag_t Scheduler::sys_info(qk_msgtag_t tag, Qk::Utcb const *in, Qk::Utcb *out)
{
  if (tag.words() < 2 || tag.words() + tag.items() > Qk::Utcb_mrs)
    return error_tag(Qk::QK_EMSGTOOSHORT);
  // The map is 0 because bitmap_of() uses only the offset and the granularity.
  Sched_cpu_set const set(Qk::Sched_msg<Qk::Utcb const>(in).set_word(), 0);
  if (set.offset() >= Sched_cpu_set::Nr_cpus)
    return error_tag(Qk::QK_ERANGE);
  Qk::Sched_msg const r(out);
  // With CPUs 0-3 present, offset 0 and granularity 1 the answer is 0x3: bit 0 for CPUs 0-1, bit 1
  // for CPUs 2-3.
  r.cpu_bitmap() = set.bitmap_of(Cpu::present_mask());
  r.max_cpus() = Qk::Sched_max_cpus;
  r.version() = Qk::Sched_info_version;
  return qk_msgtag_t(0, 3, 0, 0);
}

qk_msgtag_t Scheduler::sys_run_thread(Mword rights, qk_msgtag_t tag, Qk::Utcb *utcb)
{
  using Msg = Qk::Sched_msg<Qk::Utcb const>;
  unsigned const words = tag.words();
  if (words < Msg::Run_thread_words)
    return error_tag(Qk::QK_EINVAL);
  Item_cap const c(tag, utcb);
  qk_msgtag_t answer;
  Thread *const t = c.checked<Thread>(utcb, &answer);
  if (!t)
    return answer;
  // Placing a thread changes it and the CPUs' load: only the controller
  // of both may.
  if (!c.has_rights(Qk::Cap_right_ctl) || !(rights & Qk::Cap_right_ctl))
    return error_tag(Qk::QK_EPERM);

  // The parameter record is the words from MR1 on.
  Msg const m(utcb);
  Mword param[Qk::Utcb_mrs];
  // Message word 0 stays out of the record, so the type in param[2] is message word 3.
  unsigned const nparam = words - 1;
  for (unsigned i = 0; i < nparam; ++i)
    param[i] = m.mr(i + 1);
  if (Signed32(m.prio()) < 0)
    {
      // Sched_context::set() asserts on a negative type other than -1, so unknown types must be
      // refused before the record goes further.
      if (m.prio() != Qk::Sched_param_extended)
        return error_tag(Qk::QK_ERANGE);
      // Here the quantum's place holds the record's size in bytes, which may not exceed what was
      // sent: 6 record words allow at most 24.
      if (m.quantum() > nparam * sizeof(Mword) || m.quantum() < Qk::Sched_param_extended_min_bytes)
        return error_tag(Qk::QK_EINVAL);
    }

  Sched_cpu_set const set(m.set_word(), m.set_bitmap());
  unsigned const cpu
    = set.choose(t->home_cpu(), current_cpu(), Cpu::present_mask(), Cpu::online_mask());
  // A set without an online CPU would leave the thread on none.
  if (cpu == Per_cpu_data::Invalid_cpu)
    return error_tag(Qk::QK_EINVAL);
  // mig and param live on this stack, so migrate() must be done with both when it returns.
  Migration mig{cpu, param, false};
  t->migrate(&mig);
  return qk_msgtag_t();
}

qk_msgtag_t Scheduler::sys_idle_time(qk_msgtag_t tag, Qk::Utcb const *in, Qk::Utcb *out)
{
  if (tag.words() < 3 || tag.words() + tag.items() > Qk::Utcb_mrs)
    return error_tag(Qk::QK_EMSGTOOSHORT);
  Qk::Sched_msg const m(in);
  Sched_cpu_set const set(m.set_word(), m.set_bitmap());
  if (set.offset() >= Sched_cpu_set::Nr_cpus)
    return error_tag(Qk::QK_EINVAL);
  // One CPU is answered for even if the set covers several: the lowest online one.
  unsigned const cpu = set.first_of(Cpu::online_mask());
  if (cpu >= Sched_cpu_set::Nr_cpus)
    return error_tag(Qk::QK_EINVAL);
  // Read without a lock: torn only while that CPU updates it.
  Unsigned64 const t = idle_consumed_time(cpu);
  Qk::Sched_msg const r(out);
  r.time_lo() = Mword(t);
  r.time_hi() = Mword(t >> 32);
  return qk_msgtag_t(0, 2, 0, 0);
}

void Scheduler::cpu_online()
{
  // Hits run with interrupts disabled, as from the interrupt dispatch.
  Proc::Status const s = Proc::cli_save();
  if (Irq_base *const irq = pin_irq())
    irq->hit();
  Proc::sti_restore(s);
}

// The destroying_delete_t parameter makes a delete expression skip the destructor, so the object
// itself stays intact, not just its memory.
void Scheduler::operator delete(Scheduler *, std::destroying_delete_t)
{
  printf("WARNING: tried to delete kernel scheduler object.\n"
         "         The system is now useless\n");
}

void Scheduler::init()
{
  // A second construction would overwrite the live object and its state.
  assert(!_constructed);
  new (storage) Scheduler();
  _constructed = true;
}

Scheduler *Scheduler::scheduler()
{
  return reinterpret_cast<Scheduler *>(storage);
}
