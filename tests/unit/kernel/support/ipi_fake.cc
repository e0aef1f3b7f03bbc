/*
 * Logs each send and counts it for the sender; fetch always answers None.
 */
#include "ipi_fake.h"

#include "arm/cpu.h"

void Ipi::init_cpu(unsigned cpu)
{
  stat(cpu).core_id = Cpu::mpidr() & 0xffffff;
}

void Ipi::send(Message m, unsigned from, unsigned to)
{
  Ipi_fake::sent.push_back({ m, from, to });
  count_sent(from);
}

unsigned Ipi::fetch()
{
  return None;
}
