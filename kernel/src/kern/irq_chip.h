#pragma once
// Interrupt chips and their pins, and the part of an IRQ object that the
// chips and the interrupt dispatch work with.

#include "types.h"

class Irq_chip;

// The chip-facing part of an IRQ object; the kernel object builds on it.
class Irq_base
{
public:
  // Called by the dispatch as hit(irq, 0).
  using Hit_func = void (*)(Irq_base *irq, void *arg);

  enum Flags : Mword
  {
    F_unmasked = 1,   // the pin is unmasked
  };

  explicit Irq_base(Hit_func hit);
  virtual ~Irq_base() = default;

  // The hit mode that fits the pin: edge (true) or level (false).
  virtual void switch_mode(bool is_edge) = 0;

  void hit() { _hit(this, nullptr); }

  [[nodiscard]] Irq_chip *chip() const { return _chip; }
  [[nodiscard]] Mword pin() const { return _pin; }
  [[nodiscard]] bool unmasked() const { return _flags & F_unmasked; }
  void set_unmasked(bool on) { _flags = on ? (_flags | F_unmasked) : (_flags & ~Mword(F_unmasked)); }
  void set_chip(Irq_chip *chip, Mword pin) { _chip = chip; _pin = pin; }

protected:
  Hit_func _hit;
  Irq_chip *_chip;
  Mword _pin;
  Mword _flags = 0;
};

class Irq_chip
{
public:
  using Mode = Mword;

  virtual void mask(Mword pin) = 0;
  virtual void mask_percpu(unsigned cpu, Mword pin);
  virtual void unmask(Mword pin) = 0;
  virtual void unmask_percpu(unsigned cpu, Mword pin);
  virtual void ack(Mword pin) = 0;
  virtual void mask_and_ack(Mword pin) = 0;
  virtual int set_mode(Mword pin, Mode mode) = 0;
  virtual int set_mode_percpu(unsigned cpu, Mword pin, Mode mode);
  [[nodiscard]] virtual bool is_edge_triggered(Mword pin) const = 0;
  virtual void set_cpu(Mword pin, unsigned cpu) = 0;
  // Detaches irq from this chip: it goes back to the software chip, pin 0.
  virtual void unbind(Irq_base *irq);
  virtual ~Irq_chip() = default;
  [[nodiscard]] virtual char const *chip_type() const = 0;

protected:
  // Points irq at pin, gives it the pin's hit mode and masks or unmasks the
  // pin as the object's unmasked flag says.
  void set_up(Irq_base *irq, Mword pin);
};

// A chip with a table of its pins: free, reserved or the attached object.
class Irq_chip_gen : public Irq_chip
{
public:
  // The table of nr_pins entries comes from the boot allocator.
  explicit Irq_chip_gen(unsigned nr_pins);

  [[nodiscard]] virtual bool reserve(Mword pin);
  // Enters irq at a free pin; with init, sets its hit mode and masks or
  // unmasks the pin as the object's unmasked flag says.
  [[nodiscard]] virtual bool attach(Irq_base *irq, Mword pin, bool init = true);
  // The object at pin; null for a free, reserved or out-of-range pin.
  [[nodiscard]] virtual Irq_base *irq(Mword pin) const;
  [[nodiscard]] virtual unsigned nr_pins() const { return _nr_pins; }
  [[nodiscard]] bool is_free(Mword pin) const { return pin < _nr_pins && !_pins[pin]; }

  void unbind(Irq_base *irq) override;

private:
  static constexpr Address Reserved = 1;

  unsigned _nr_pins;
  Address *_pins;
};
