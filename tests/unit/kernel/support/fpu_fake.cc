/*
 * Serves the Fpu operations from one in-memory register set, so save and restore are structure
 * copies and the enable state is a single bit of regs.fpexc. Every simulated CPU works on that
 * same set; only the owner and the FPSID copy are kept per CPU.
 */
#include "fpu_fake.h"

#include "kmem_slab.h"
#include "panic.h"

DEFINE_PER_CPU Per_cpu<Fpu> Fpu::fpu;

void Fpu_fake::reset()
{
  regs = Fpu::State();
  fpsid = 0x41034083;
  mvfr0 = 0x10110222;
  mvfr1 = 0x12111111;
  saves = restores = 0;
  Fpu::init(0, false);
}

void Fpu::init(unsigned cpu, bool)
{
  fpu.cpu(cpu)._fpsid = Fpu_fake::fpsid;
  disable();
  fpu.cpu(cpu)._owner = nullptr;
}

void Fpu::save_state(State *fpu_regs)
{
  assert(fpu_regs);
  // enable() sets the enable bit in the live FPEXC, so the value from before is kept aside for the
  // saved state.
  Mword const exc = Fpu_fake::regs.fpexc;
  enable();
  *fpu_regs = Fpu_fake::regs;
  fpu_regs->fpexc = exc;
  ++Fpu_fake::saves;
}

void Fpu::restore_state(State const *fpu_regs)
{
  assert(fpu_regs);
  Fpu_fake::regs = *fpu_regs;
  Fpu_fake::regs.fpexc = restored_fpexc(fpu_regs->fpexc);
  ++Fpu_fake::restores;
}

bool Fpu::is_enabled()
{
  return Fpu_fake::regs.fpexc & Fpexc_en;
}

Mword Fpu::mvfr0()
{
  return Fpu_fake::mvfr0;
}

Mword Fpu::mvfr1()
{
  return Fpu_fake::mvfr1;
}

void Fpu::enable()
{
  Fpu_fake::regs.fpexc |= Fpexc_en;
}

void Fpu::disable()
{
  Fpu_fake::regs.fpexc &= ~Fpexc_en;
}

Slab_cache *Fpu::state_slab()
{
  static Kmem_slab slab(State_size, 4, "Fpu state", 1024, 128 * 1024);
  return &slab;
}
