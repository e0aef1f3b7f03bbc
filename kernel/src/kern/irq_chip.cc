/*
 * Ties interrupt objects to chip pins. Every object starts on the software chip at pin 0 and
 * returns there when unbound. Irq_chip_gen adds a table with one word per pin, holding an object's
 * address or the Reserved mark, which attach, reserve and unbind keep up to date.
 */
#include "irq_chip.h"

#include "boot_alloc.h"
#include "irq_chip_soft.h"
#include "panic.h"

Irq_base::Irq_base(Hit_func hit)
: _hit(hit), _chip(Irq_chip_soft::sw_chip()), _pin(0)
{}

void Irq_chip::mask_percpu(unsigned, Mword pin) { mask(pin); }
void Irq_chip::unmask_percpu(unsigned, Mword pin) { unmask(pin); }
int Irq_chip::set_mode_percpu(unsigned, Mword pin, Mode mode) { return set_mode(pin, mode); }

void Irq_chip::unbind(Irq_base *irq)
{
  irq->set_chip(Irq_chip_soft::sw_chip(), 0);
}

void Irq_chip::set_up(Irq_base *irq, Mword pin)
{
  irq->set_chip(this, pin);
  irq->switch_mode(is_edge_triggered(pin));
  // An unmask requested before attachment takes effect here, as the mark outlives the change of
  // chip.
  if (irq->unmasked())
    unmask(pin);
  else
    mask(pin);
}

Irq_chip_gen::Irq_chip_gen(unsigned nr_pins)
: _nr_pins(nr_pins),
  _pins(static_cast<Address *>(Boot_alloc::kernel.alloc(nr_pins * sizeof(Address))))
{
  if (!_pins)
    panic("No memory for the pin table of %u interrupts", nr_pins);
}

bool Irq_chip_gen::reserve(Mword pin)
{
  if (!is_free(pin))
    return false;
  _pins[pin] = Reserved;
  return true;
}

bool Irq_chip_gen::attach(Irq_base *irq, Mword pin, bool init)
{
  if (!is_free(pin))
    return false;

  _pins[pin] = reinterpret_cast<Address>(irq);
  if (init)
    set_up(irq, pin);
  else
    irq->set_chip(this, pin);
  return true;
}

Irq_base *Irq_chip_gen::irq(Mword pin) const
{
  // Reserved is a mark, not an address, and must never reach the cast below.
  if (pin >= _nr_pins || _pins[pin] == Reserved)
    return nullptr;
  return reinterpret_cast<Irq_base *>(_pins[pin]);
}

void Irq_chip_gen::unbind(Irq_base *irq)
{
  Mword const pin = irq->pin();
  if (pin < _nr_pins)
    {
      // Masked while the table still names the object.
      mask(pin);
      _pins[pin] = 0;
    }
  Irq_chip::unbind(irq);
}
