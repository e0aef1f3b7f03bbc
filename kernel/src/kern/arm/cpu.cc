/*
 * Identifies each CPU, enters the boot CPU in the CPU masks and sets the auxiliary bits its model
 * needs. Cpu::init stores the masked MPIDR in the per-CPU object and the logical number in
 * core_cpu, so current() can go from the running core to a logical number while find_logical()
 * searches the objects by physical id. Both give sensible answers for a CPU only after its init.
 * apply_model() uses none of this state, only the MIDR and the constant table, so it can run
 * before the per-CPU objects exist.
 */
#include "cpu.h"

#include "cp15.h"
#include "init_prio.h"
#include "kstdio.h"

DEFINE_PER_CPU Per_cpu<Cpu> Cpu::cpus;
Mword Cpu::_sctlr;
Cpu *Cpu::_boot_cpu;
Mword Cpu::_present_mask;
Mword Cpu::_online_mask;

namespace {

// Logical CPU by core number, for the interrupt path.
unsigned core_cpu[Per_cpu_data::Max_cpus] = {
  Cpu::Invalid, Cpu::Invalid, Cpu::Invalid, Cpu::Invalid, Cpu::Invalid, Cpu::Invalid,
  Cpu::Invalid, Cpu::Invalid, Cpu::Invalid, Cpu::Invalid, Cpu::Invalid, Cpu::Invalid,
  Cpu::Invalid, Cpu::Invalid, Cpu::Invalid, Cpu::Invalid,
};

// Leaves out the variant (bits 20-23) and the revision (bits 0-3), so one entry covers every
// stepping of a core: 0x412fc0f1 masks to 0x410fc0f0 and matches the Cortex-A15 entry.
constexpr Mword Model_mask = 0xff0ffff0;
// Every bit but the one set is kept: the rest is the firmware's choice.
constexpr Unsigned64 Keep_all = ~Unsigned64(0);
// Bit 6 enables SMP coherency; bit 0 on the older cores broadcasts cache
// and TLB maintenance.
constexpr Unsigned64 Smp = 0x40, Smp_fw = 0x41;

constexpr Cpu::Model models[] = {
  { Model_mask, 0x410fc050, Keep_all, Smp_fw, Cpu::Aux_reg::Actlr },    // Cortex-A5
  { Model_mask, 0x410fc070, Keep_all, Smp, Cpu::Aux_reg::Actlr },       // Cortex-A7
  { Model_mask, 0x410fc090, Keep_all, Smp_fw, Cpu::Aux_reg::Actlr },    // Cortex-A9
  { Model_mask, 0x410fc0d0, Keep_all, Smp_fw, Cpu::Aux_reg::Actlr },    // Cortex-A12
  { Model_mask, 0x410fc0e0, Keep_all, Smp_fw, Cpu::Aux_reg::Actlr },    // Cortex-A17
  { Model_mask, 0x410fc0f0, Keep_all, Smp_fw, Cpu::Aux_reg::Actlr },    // Cortex-A15
  { Model_mask, 0x410fd040, Keep_all, Smp, Cpu::Aux_reg::Cpuectlr },    // Cortex-A35
  { Model_mask, 0x410fd030, Keep_all, Smp, Cpu::Aux_reg::Cpuectlr },    // Cortex-A53
  { Model_mask, 0x410fd070, Keep_all, Smp, Cpu::Aux_reg::Cpuectlr },    // Cortex-A57
  { Model_mask, 0x410fd080, Keep_all, Smp, Cpu::Aux_reg::Cpuectlr },    // Cortex-A72
};

void register_cpus()
{
  Cpu::cpus.init();
}
PER_CPU_REGISTRATION(register_cpus);

}

Cpu::Model const *Cpu::find_model(Mword midr)
{
  for (Model const &m : models)
    if (m.matches(midr))
      return &m;
  return nullptr;
}

void Cpu::apply_model()
{
  Model const *m = find_model(Cp15::midr());
  if (!m)
    return;

  if (m->reg == Aux_reg::Actlr)
    {
      Mword const v = Cp15::actlr();
      // The narrowing loses nothing, as ACTLR is 32 bits wide. An A9 that reads 0 gets 0x41; one
      // that already reads 0x41 is left unwritten.
      Mword const n = Mword(m->apply(v));
      if (n != v)
        Cp15::set_actlr(n);
    }
  else
    {
      Unsigned64 const v = Cp15::cpuectlr();
      Unsigned64 const n = m->apply(v);
      if (n != v)
        Cp15::set_cpuectlr(n);
    }
}

// The resume flag is ignored: a resuming CPU reads all its registers again and keeps its logical
// number.
void Cpu::init(bool, bool is_boot)
{
  if (is_boot)
    {
      _boot_cpu = this;
      set_present(_number);
      set_online(_number);
    }

  Mword const mpidr = Cp15::mpidr();
  // Drops the flag bits in the top byte and keeps affinity levels 0 to 2, so 0x80000001 becomes 1.
  // Callers of find_logical must mask in the same way or nothing matches.
  _phys_id = mpidr & 0x00ffffff;
  if ((mpidr & 0xff) < Per_cpu_data::Max_cpus)
    core_cpu[mpidr & 0xff] = _number;

  _id_pfr[0] = Cp15::id_pfr0();
  _id_pfr[1] = Cp15::id_pfr1();
  _id_dfr0 = Cp15::id_dfr0();
  _id_afr0 = Cp15::id_afr0();
  _id_mmfr[0] = Cp15::id_mmfr0();
  _id_mmfr[1] = Cp15::id_mmfr1();
  _id_mmfr[2] = Cp15::id_mmfr2();
  _id_mmfr[3] = Cp15::id_mmfr3();
}

Mword Cpu::mpidr()
{
  return Cp15::mpidr();
}

unsigned Cpu::current()
{
  unsigned const core = Cpu::core();
  return core < Per_cpu_data::Max_cpus ? core_cpu[core] : Invalid;
}

unsigned Cpu::find_logical(Mword phys_id)
{
  // valid() comes first because cpu(n) may be used only for a CPU with per-CPU data. An object not
  // yet initialised holds Invalid_phys_id, which no 24-bit id can equal.
  for (unsigned n = 0; n < Per_cpu_data::Max_cpus; ++n)
    if (Per_cpu_data::valid(n) && cpus.cpu(n).phys_id() == phys_id)
      return n;
  return Invalid;
}

void Cpu::print_cache_config(unsigned cpu)
{
  printf("Cache config: %s\n", "ON");
  cpus.cpu(cpu).print_id_regs();
}

void Cpu::print_id_regs() const
{
  printf("ID_PFR[01]:  %08lx %08lx", (unsigned long)_id_pfr[0], (unsigned long)_id_pfr[1]);
  printf(" ID_[DA]FR0: %08lx %08lx\n", (unsigned long)_id_dfr0, (unsigned long)_id_afr0);
  printf("ID_MMFR[04]: %08lx %08lx %08lx %08lx\n", (unsigned long)_id_mmfr[0],
         (unsigned long)_id_mmfr[1], (unsigned long)_id_mmfr[2], (unsigned long)_id_mmfr[3]);
}
