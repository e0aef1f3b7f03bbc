#pragma once
// The allocator of address-space identifiers (ASIDs). An ASID word holds
// the hardware ASID in bits 0-7 and the generation of its allocation above;
// all ones means none. When a generation runs out of hardware ASIDs, a new
// generation begins: the spaces running at that moment keep their hardware
// ASIDs (reserved per CPU), every other space gets a new one when it next
// runs, and every CPU invalidates its TLB once before it runs a space under
// the new generation.

#include "per_cpu_data.h"
#include "spin_lock.h"
#include "types.h"

class Asid_alloc
{
public:
  using Asid = Unsigned64;

  static constexpr Asid Invalid = ~Asid(0);
  static constexpr Asid Generation_step = 0x100;
  static constexpr Asid Hw_mask = Generation_step - 1;
  static constexpr unsigned Num_hw = 256;

  // A CPU's ASIDs: the one it runs under, and the one it kept over a rollover.
  struct Cpu_asids
  {
    alignas(8) Asid active = Invalid;
    alignas(8) Asid reserved = Invalid;
  };

  // The system's allocator and its per-CPU slots.
  static Per_cpu<Cpu_asids> cpu_asids;
  static Asid_alloc state;

  constexpr explicit Asid_alloc(Per_cpu<Cpu_asids> &cpus) : _cpus(&cpus) {}

  // The ASID under which cpu runs the space whose ASID word is *space; true
  // when cpu must invalidate its whole TLB first. Without the lock while the
  // space's generation is current.
  [[nodiscard]] bool get(Asid *space, unsigned cpu, Mword online_cpus);

  // The locked path: keep, carry over or allocate the space's ASID,
  // starting a new generation when none is free.
  [[nodiscard]] bool alloc(Asid *space, unsigned cpu, Mword online_cpus);

  [[nodiscard]] Asid generation() const { return __atomic_load_n(&_generation, __ATOMIC_SEQ_CST); }
  [[nodiscard]] static constexpr Mword hw_asid(Asid a) { return Mword(a & Hw_mask); }

private:
  [[nodiscard]] bool reserved_by_cpu(Asid old, Mword online_cpus);
  [[nodiscard]] Asid new_asid(Mword online_cpus);
  void rollover(Mword online_cpus);

  [[nodiscard]] bool in_map(unsigned hw) const { return _map[hw / 32] & (1u << (hw % 32)); }
  void mark(unsigned hw) { _map[hw / 32] |= 1u << (hw % 32); }

  Per_cpu<Cpu_asids> *_cpus;
  alignas(8) Asid _generation = Generation_step;
  Spin_lock<Unsigned8> _lock;
  Mword _flush_pending = 0;
  // Hardware ASIDs carried over from the previous generation.
  Mword _map[Num_hw / 32] = {};
  unsigned _next = 1;
};
