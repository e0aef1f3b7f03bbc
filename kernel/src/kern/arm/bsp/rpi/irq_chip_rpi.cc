/*
 * Drives the board's interrupt chip: init maps the registers, builds the manager and its chip in
 * static storage, masks every pin and then publishes the manager. Pending interrupts enter through
 * handle_pending, which keeps asking pending_pin for the next pin and calls its object until none
 * is left. Masking and unmasking need the CPU lock held.
 */
#include "irq_chip_rpi.h"

#include <new>

#include "cpu_lock.h"
#include "local_intc.h"
#include "mem_layout.h"
#include "panic.h"

namespace {

bool _constructed;
alignas(Board_irq_mgr) unsigned char mgr_storage[sizeof(Board_irq_mgr)];

Board_irq_mgr *board_mgr() { return reinterpret_cast<Board_irq_mgr *>(mgr_storage); }

// Basic-pending bits 10-20 stand for these pins of banks 0 and 1.
constexpr Unsigned8 Shortcut_pins[] = { 7, 9, 10, 18, 19, 53, 54, 55, 56, 57, 62 };

constexpr Mword Bank_1_pending = 1u << 8;
constexpr Mword Bank_2_pending = 1u << 9;
constexpr unsigned Shortcut_first = 10;
// Eleven pins give 0x7ff, shifted by 10 to 0x1ffc00, which is bits 10-20.
constexpr Mword Shortcut_bits = ((1u << sizeof(Shortcut_pins)) - 1) << Shortcut_first;

[[nodiscard]] int highest_bit(Mword v) { return 31 - __builtin_clz(v); }

}

Irq_chip_rpi::Irq_chip_rpi(Qk::Io_register_block const &regs)
: Irq_chip_gen(Nr_pins), _regs(regs)
{}

void Irq_chip_rpi::init()
{
  assert(!_constructed);
  Address const base = Kmem::mmio_remap(Phys_base, Size, false, false);
  new (mgr_storage) Board_irq_mgr(base);
  _constructed = true;

  for (unsigned bank = 0; bank < 3; ++bank)
    board_mgr()->chip()->write(Reg::Disable_1, bank, ~Mword(0));
  Irq_mgr::irq_mgr = board_mgr();

  Local_intc::init();
}

void Irq_chip_rpi::handle_pending()
{
  assert(_constructed);
  board_mgr()->chip()->dispatch_pending();
}

int Irq_chip_rpi::pending_pin() const
{
  Mword const basic = read(Reg::Basic_pending);
  if (basic & Bank_1_pending)
    {
      Mword const p = read(Reg::Pending_1);
      return p ? highest_bit(p) : -1;
    }
  if (basic & Bank_2_pending)
    {
      Mword const p = read(Reg::Pending_2);
      return p ? 32 + highest_bit(p) : -1;
    }
  if (!basic)
    return -1;
  // Bit 12 alone gives index 12 - 10 = 2 and so pin 10. The test also keeps zero out of
  // highest_bit, where __builtin_clz would be undefined.
  if (basic & Shortcut_bits)
    return Shortcut_pins[highest_bit(basic & Shortcut_bits) - Shortcut_first];
  Mword const own = basic & 0xff;
  return own ? 64 + highest_bit(own) : -1;
}

void Irq_chip_rpi::dispatch_pending()
{
  for (int pin; (pin = pending_pin()) >= 0;)
    {
      if (Irq_base *irq = this->irq(pin))
        irq->hit();
      else
        // Level-sensitive: left unmasked it would be picked again at once.
        mask(pin);
    }
}

void Irq_chip_rpi::mask(Mword pin)
{
  assert(cpu_lock.test());
  // Pin 53 is bit 21 of bank 1, so this writes 0x200000 at offset 0x20. Zero bits leave the other
  // pins as they are, so no read is needed first.
  write(Reg::Disable_1, pin / 32, 1u << (pin % 32));
}

void Irq_chip_rpi::unmask(Mword pin)
{
  assert(cpu_lock.test());
  write(Reg::Enable_1, pin / 32, 1u << (pin % 32));
}

void Board_irq_mgr::set_cpu(Mword irq, unsigned cpu) const
{
  Chip_pin cp = chip_pin(irq);
  if (cp.chip)
    cp.chip->set_cpu(cp.pin, cpu);
}
