#pragma once
// Simulated CPUs for host tests of per-CPU kernel code: each gets its
// per-CPU area and CPU object, and the test picks the CPU that "runs" by
// the core number that the faked MPIDR reports.

#include <initializer_list>

namespace Cpu_sim {

// Fresh kernel pool and per-CPU areas for cpus, whose CPU objects are
// built and known by their core number; CPU 0 runs afterwards.
void boot(std::initializer_list<unsigned> cpus);

// From now on the calling code runs on cpu.
void run_on(unsigned cpu);

}
