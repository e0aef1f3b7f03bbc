/*
 * Constructs the one software chip in static storage; the pointer from sw_chip refers to a built
 * object only after init.
 */
#include "irq_chip_soft.h"

#include <new>

#include "panic.h"

namespace {
bool _constructed;
alignas(Irq_chip_soft) unsigned char storage[sizeof(Irq_chip_soft)];
}

void Irq_chip_soft::init()
{
  assert(!_constructed);
  new (storage) Irq_chip_soft();
  _constructed = true;
}

Irq_chip_soft *Irq_chip_soft::sw_chip()
{
  return reinterpret_cast<Irq_chip_soft *>(storage);
}
