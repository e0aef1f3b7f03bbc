/*
 * Defines the per-CPU IPI records and registers their initialisation.
 */
#include "ipi.h"

#include "init_prio.h"

DEFINE_PER_CPU Per_cpu<Ipi::Stat> Ipi::_stat;

namespace {

void register_ipi_stat()
{
  Ipi::init_per_cpu();
}
PER_CPU_REGISTRATION(register_ipi_stat);

}
