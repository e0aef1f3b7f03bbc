#pragma once
// The FPU hardware of every CPU: enabling, identification, and saving and
// restoring the register file. Which context owns the registers is kept
// per CPU; the switching itself happens lazily on first use.

#include "per_cpu_data.h"
#include "types.h"

class Context;
class Ram_quota;
class Slab_cache;

class Fpu
{
public:
  // The saved register file of one context.
  struct State
  {
    Mword fpexc;
    Mword fpscr;
    Mword fpinst;
    Mword fpinst2;
    Unsigned64 d[32];
  };
  // A buffer of the "Fpu state" slab: the register file, then the quota
  // that was charged for the buffer.
  static constexpr unsigned State_size = 276;
  static_assert(sizeof(State) + sizeof(Ram_quota *) == State_size);

  static constexpr Mword Fpexc_en = 1u << 30;
  static constexpr Mword Fpexc_ex = 1u << 31;
  static constexpr Mword Fpexc_fp2v = 1u << 28;

  // FPSID fields.
  [[nodiscard]] static constexpr Mword subarch(Mword fpsid) { return (fpsid >> 16) & 0x7f; }
  [[nodiscard]] static constexpr Mword part(Mword fpsid) { return (fpsid >> 8) & 0xff; }
  [[nodiscard]] static constexpr Mword revision(Mword fpsid) { return fpsid & 0xf; }
  [[nodiscard]] static constexpr Mword variant(Mword fpsid) { return (fpsid >> 4) & 0xf; }
  [[nodiscard]] static constexpr Mword implementer(Mword fpsid) { return fpsid >> 24; }
  [[nodiscard]] static constexpr bool has_32_dregs(Mword fpsid, Mword mvfr0)
  { return ((fpsid >> 17) & 7) && (mvfr0 & 0xf) == 2; }
  // FPEXC as restored: enabled, no exception pending.
  [[nodiscard]] static constexpr Mword restored_fpexc(Mword saved)
  { return (saved & ~(Fpexc_en | Fpexc_ex)) | Fpexc_en; }

  static Per_cpu<Fpu> fpu;

  // Per-CPU set-up; leaves the FPU disabled and without owner.
  static void init(unsigned cpu, bool resume);
  static void save_state(State *fpu_regs);
  static void restore_state(State const *fpu_regs);
  [[nodiscard]] static bool is_enabled();
  // The live media and VFP feature registers.
  [[nodiscard]] static Mword mvfr0();
  [[nodiscard]] static Mword mvfr1();
  static void enable();
  static void disable();
  // The cache of saved register files ("Fpu state").
  [[nodiscard]] static Slab_cache *state_slab();

  [[nodiscard]] Context *owner() const { return _owner; }
  void set_owner(Context *c) { _owner = c; }
  [[nodiscard]] Mword fpsid() const { return _fpsid; }

private:
  Context *_owner = nullptr;
  Mword _fpsid = 0;

  static bool _32_dregs;
};
