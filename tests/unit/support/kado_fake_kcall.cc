/*
 * Answers the root task's kernel calls from the shared `kernel` record, where a test sets results
 * beforehand and afterwards reads which slots were touched. The record outlives a test, so it has
 * to be reset between tests.
 */
#include "kado_fake_kcall.h"

#include <stdexcept>

#include "kernel_calls.h"
#include "panic.h"

namespace Kado_fake {
Kernel kernel;
}

namespace Kado::Kcall {

using Kado_fake::kernel;

long create_gate(uint32_t sel, uint32_t)
{
  // The slot is the selector without its low 12 bits: 0x5000 is slot 5. A negative result records
  // nothing.
  if (kernel.create_gate_result >= 0)
    kernel.gates.push_back(sel >> 12);
  return kernel.create_gate_result;
}

long cap_valid(uint32_t sel)
{
  auto i = kernel.cap_valid.find(sel >> 12);
  return i == kernel.cap_valid.end() ? 1 : i->second;
}

long copy_cap(uint32_t, uint32_t to)
{
  if (kernel.copy_cap_result >= 0)
    kernel.copies.push_back(to >> 12);
  return kernel.copy_cap_result;
}

long unmap_cap(uint32_t sel)
{
  kernel.unmapped.push_back(sel >> 12);
  return 0;
}

long gate_dec_refcnt(uint32_t) { return 0; }
long create_irq(uint32_t) { return 0; }
long bind_irq(uint32_t, uint32_t) { return 0; }
long register_del_irq(uint32_t) { return 0; }

}

void panic_exit(char const *text)
{ throw std::runtime_error(text); }
