#include "cpu_sim.h"

#include <new>

#include "arm/cpu.h"
#include "cp15.h"
#include "kmem_pool.h"
#include "panic.h"
#include "per_cpu_data.h"

namespace {
// The affinity levels above the core number that the faked MPIDR keeps.
constexpr Mword Mpidr_base = 0x80000f00;
}

void Cpu_sim::boot(std::initializer_list<unsigned> cpus)
{
  Kmem_pool::setup_default();
  Per_cpu_data::reset_offsets();
  for (unsigned c : cpus)
    {
      bool ok = Per_cpu_data_alloc::alloc(c);
      assert(ok);
      new (&Cpu::cpus.cpu(c)) Cpu(c);
      run_on(c);
      Cpu::cpus.cpu(c).init(false, false);
    }
  // As in the kernel, look-ups with the invalid CPU number have an area.
  bool ok = Per_cpu_data_alloc::alloc(Per_cpu_data::Invalid_cpu);
  assert(ok);
  run_on(0);
}

void Cpu_sim::run_on(unsigned cpu)
{
  Cp15::mpidr_v = Mpidr_base | cpu;
}
