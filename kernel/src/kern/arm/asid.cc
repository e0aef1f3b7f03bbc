#include "asid.h"

#include "init_prio.h"

DEFINE_PER_CPU Per_cpu<Asid_alloc::Cpu_asids> Asid_alloc::cpu_asids;
constinit Asid_alloc Asid_alloc::state(Asid_alloc::cpu_asids);

namespace {

using Asid = Asid_alloc::Asid;

[[nodiscard]] Asid load(Asid const *a) { return __atomic_load_n(a, __ATOMIC_SEQ_CST); }

void register_asids()
{
  Asid_alloc::cpu_asids.init();
}

} // namespace

PER_CPU_REGISTRATION(register_asids);

bool Asid_alloc::get(Asid *space, unsigned cpu, Mword online_cpus)
{
  Asid a = load(space);
  // A rollover on another CPU exchanges the active slot with all ones: then
  // the value just installed may be stale and the locked path decides.
  if ((a & ~Hw_mask) == generation()
      && __atomic_exchange_n(&_cpus->cpu(cpu).active, a, __ATOMIC_SEQ_CST) != Invalid)
    return false;
  return alloc(space, cpu, online_cpus);
}

bool Asid_alloc::alloc(Asid *space, unsigned cpu, Mword online_cpus)
{
  Spin_lock_guard<Unsigned8> guard(_lock);

  Asid a = load(space);
  if (a == Invalid || (a & ~Hw_mask) != _generation)
    {
      if (a != Invalid && in_map(hw_asid(a)) && reserved_by_cpu(a, online_cpus))
        a = (a & Hw_mask) | _generation;
      else
        a = new_asid(online_cpus);
    }

  __atomic_store_n(space, a, __ATOMIC_SEQ_CST);
  __atomic_store_n(&_cpus->cpu(cpu).active, a, __ATOMIC_SEQ_CST);

  Mword bit = 1u << cpu;
  if (!(__atomic_load_n(&_flush_pending, __ATOMIC_SEQ_CST) & bit))
    return false;
  __atomic_fetch_and(&_flush_pending, ~bit, __ATOMIC_SEQ_CST);
  return true;
}

// A space that ran at the last rollover: every CPU that kept its old ASID
// keeps it under the current generation.
bool Asid_alloc::reserved_by_cpu(Asid old, Mword online_cpus)
{
  bool found = false;
  for (unsigned c = 0; c < Per_cpu_data::Max_cpus; ++c)
    {
      if (!(online_cpus & (1u << c)))
        continue;
      Asid &r = _cpus->cpu(c).reserved;
      if (load(&r) != old)
        continue;
      __atomic_store_n(&r, (old & Hw_mask) | _generation, __ATOMIC_SEQ_CST);
      found = true;
    }
  return found;
}

Asid_alloc::Asid Asid_alloc::new_asid(Mword online_cpus)
{
  for (;;)
    {
      // Within a generation numbers are handed out in increasing order; the
      // map holds only those carried over, which are skipped.
      for (unsigned n = _next; n < Num_hw; ++n)
        if (!in_map(n))
          {
            _next = n + 1;
            return _generation | n;
          }
      rollover(online_cpus);
    }
}

void Asid_alloc::rollover(Mword online_cpus)
{
  Asid gen = _generation + Generation_step;
  // In the all-ones generation, hardware ASID 255 would read as none.
  if (gen == (Invalid & ~Hw_mask))
    gen += Generation_step;
  __atomic_store_n(&_generation, gen, __ATOMIC_SEQ_CST);

  for (Mword &w : _map)
    w = 0;
  _next = 1;

  for (unsigned c = 0; c < Per_cpu_data::Max_cpus; ++c)
    {
      if (!(online_cpus & (1u << c)))
        continue;
      Cpu_asids &s = _cpus->cpu(c);
      // A CPU that has not run a space since the last rollover keeps what it reserved then.
      Asid old = __atomic_exchange_n(&s.active, Invalid, __ATOMIC_SEQ_CST);
      if (old != Invalid)
        __atomic_store_n(&s.reserved, old, __ATOMIC_SEQ_CST);
      Asid r = load(&s.reserved);
      if (r != Invalid)
        mark(hw_asid(r));
    }

  __atomic_store_n(&_flush_pending, online_cpus, __ATOMIC_SEQ_CST);
}
