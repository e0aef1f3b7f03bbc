#pragma once
// The CPU object of every CPU: its logical number, physical id and
// identification registers; the CPU masks; the early control-register
// set-up with the model-specific auxiliary settings.

#include "per_cpu_data.h"
#include "types.h"

class Cpu
{
public:
  static constexpr unsigned Boot_cpu = 0;
  static constexpr unsigned Invalid = Per_cpu_data::Invalid_cpu;
  static constexpr Mword Invalid_phys_id = ~Mword(0);
  // The system control value of every CPU: MMU, caches, branch prediction,
  // CP15 barriers, high vectors, TEX remap, no alignment checking.
  static constexpr Mword Sctlr = 0x10c5387d;

  // An auxiliary control register that a CPU model needs a bit set in.
  enum class Aux_reg { Actlr, Cpuectlr };

  // An entry of the CPU-model table: for a MIDR that matches, the register
  // becomes (register & keep_mask) | set_value.
  struct Model
  {
    Mword midr_mask;
    Mword midr_value;
    Unsigned64 keep_mask;
    Unsigned64 set_value;
    Aux_reg reg;

    [[nodiscard]] constexpr bool matches(Mword midr) const
    { return (midr & midr_mask) == midr_value; }
    [[nodiscard]] constexpr Unsigned64 apply(Unsigned64 v) const
    { return (v & keep_mask) | set_value; }
  };

  explicit Cpu(unsigned cpu) : _number(cpu) {}

  static Per_cpu<Cpu> cpus;

  // Boot CPU, start-up stage 1: control register, caches, model settings.
  static void early_init();
  // The system control value kept by early_init for the other CPUs.
  [[nodiscard]] static Mword sctlr_value() { return _sctlr; }
  // Physical id and identification registers; the boot CPU also enters
  // itself in the present and online masks.
  void init(bool resume, bool is_boot);
  static void init_boot_cpu() { cpus.cpu(Boot_cpu).init(false, true); }
  static void init_ap_cpu(unsigned cpu, bool resume) { cpus.cpu(cpu).init(resume, false); }

  // The model-table entry of midr, or null.
  [[nodiscard]] static Model const *find_model(Mword midr);
  // Sets the running CPU's model-specific bits; writes only on a change.
  static void apply_model();

  [[nodiscard]] static Mword mpidr();
  // The core number: affinity level 0 of the MPIDR.
  [[nodiscard]] static unsigned core() { return mpidr() & 0xff; }
  // The logical number of the calling CPU; Invalid before its init.
  [[nodiscard]] static unsigned current();
  // The logical number of the CPU with this physical id, or Invalid.
  [[nodiscard]] static unsigned find_logical(Mword phys_id);

  static void set_present(unsigned cpu) { __atomic_fetch_or(&_present_mask, 1u << cpu, __ATOMIC_SEQ_CST); }
  static void set_online(unsigned cpu) { __atomic_fetch_or(&_online_mask, 1u << cpu, __ATOMIC_SEQ_CST); }
  [[nodiscard]] static Mword present_mask() { return __atomic_load_n(&_present_mask, __ATOMIC_SEQ_CST); }
  [[nodiscard]] static Mword online_mask() { return __atomic_load_n(&_online_mask, __ATOMIC_SEQ_CST); }
  [[nodiscard]] static bool online(unsigned cpu) { return online_mask() & (1u << cpu); }
  [[nodiscard]] static Cpu *boot_cpu() { return _boot_cpu; }

  static void print_cache_config(unsigned cpu);
  void print_id_regs() const;

  // Identification fields.
  [[nodiscard]] static constexpr bool has_generic_timer(Mword id_pfr1)
  { return ((id_pfr1 >> 16) & 0xf) == 1; }
  // ARMv7 debug or later: the performance monitors are usable.
  [[nodiscard]] static constexpr bool has_v7_debug(Mword id_dfr0)
  { return (id_dfr0 & 0xf) >= 4 && (id_dfr0 & 0xf) <= 9; }

  [[nodiscard]] unsigned number() const { return _number; }
  [[nodiscard]] Mword phys_id() const { return _phys_id; }
  [[nodiscard]] Mword id_pfr0() const { return _id_pfr[0]; }
  [[nodiscard]] Mword id_pfr1() const { return _id_pfr[1]; }
  [[nodiscard]] Mword id_dfr0() const { return _id_dfr0; }
  [[nodiscard]] Mword id_afr0() const { return _id_afr0; }
  [[nodiscard]] Mword id_mmfr(unsigned i) const { return _id_mmfr[i]; }

private:
  unsigned _number;
  Mword _phys_id = Invalid_phys_id;
  Mword _id_pfr[2] = {};
  Mword _id_dfr0 = 0;
  Mword _id_afr0 = 0;
  Mword _id_mmfr[4] = {};

  static Mword _sctlr;
  static Cpu *_boot_cpu;
  static Mword _present_mask;
  static Mword _online_mask;
};

// Logical CPU numbers: 0 is the boot CPU.
namespace Cpu_number {
[[nodiscard]] constexpr unsigned boot_cpu() { return Cpu::Boot_cpu; }
}

