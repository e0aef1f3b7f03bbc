/*
 * Sets up the floating-point unit of each CPU and moves the register file to and from a State
 * buffer. init() must run on the CPU it is given, since it opens the coprocessor access that the
 * later VFP instructions need. The boot CPU's pass also fixes the register count and builds the
 * state slab, both shared by all CPUs.
 */
#include "fpu.h"

#include <new>

#include "init_prio.h"
#include "kmem_slab.h"
#include "kstdio.h"
#include "panic.h"
#include "proc.h"

DEFINE_PER_CPU Per_cpu<Fpu> Fpu::fpu;
bool Fpu::_32_dregs;

namespace {

// Static storage for the slab object, which is built in place by init() and never destroyed.
alignas(Kmem_slab) unsigned char slab_storage[sizeof(Kmem_slab)];
bool slab_built;

void register_fpu()
{
  Fpu::fpu.init();
}
PER_CPU_REGISTRATION(register_fpu);

// The register file is reached only here; the rest of the kernel is built
// without floating point.
#define FPU_ASM(...) asm volatile(".fpu vfpv3\n" __VA_ARGS__)

Mword fpexc()
{
  Mword v;
  FPU_ASM("vmrs %0, fpexc" : "=r"(v));
  return v;
}

void set_fpexc(Mword v)
{
  FPU_ASM("vmsr fpexc, %0 \n isb" : : "r"(v) : "memory");
}

}

void Fpu::init(unsigned cpu, bool resume)
{
  bool const boot = cpu == 0;
  if (boot && !resume)
    puts("FPU: Initialize");

  Mword cpacr;
  asm volatile("mrc p15, 0, %0, c1, c0, 2" : "=r"(cpacr));
  // Full access to coprocessors 10 and 11.
  asm volatile("mcr p15, 0, %0, c1, c0, 2 \n isb" : : "r"(cpacr | (0xfu << 20)) : "memory");

  Mword fpsid;
  FPU_ASM("vmrs %0, fpsid" : "=r"(fpsid));
  fpu.cpu(cpu)._fpsid = fpsid;
  // Decided on the boot CPU and applied to all: with 16 registers, touching d16-d31 would be an
  // undefined instruction.
  if (boot)
    _32_dregs = has_32_dregs(fpsid, mvfr0());

  // slab_built keeps a resume of the boot CPU from rebuilding the slab over buffers still in use.
  if (boot && !slab_built)
    {
      new (slab_storage) Kmem_slab(State_size, 4, "Fpu state", 1024, 128 * 1024);
      slab_built = true;
    }

  if (!resume)
    printf("FPU%d: Subarch: %x, Part: %x, Rev: %x, Var: %x, Impl: %x\n", int(cpu),
           unsigned(subarch(fpsid)), unsigned(part(fpsid)), unsigned(revision(fpsid)),
           unsigned(variant(fpsid)), unsigned(implementer(fpsid)));

  disable();
  fpu.cpu(cpu)._owner = nullptr;
}

void Fpu::save_state(State *fpu_regs)
{
  assert(fpu_regs);
  Mword const exc = fpexc();
  // The transfers below trap while the unit is off. The value stored is the one read before this,
  // and the unit stays on afterwards.
  set_fpexc(exc | Fpexc_en);

  fpu_regs->fpexc = exc;
  FPU_ASM("vmrs %0, fpscr" : "=r"(fpu_regs->fpscr));
  // These registers hold something only when FPEXC flags it; otherwise the buffer's fields keep
  // their old contents.
  if (exc & Fpexc_ex)
    FPU_ASM("vmrs %0, fpinst" : "=r"(fpu_regs->fpinst));
  if (exc & Fpexc_fp2v)
    FPU_ASM("vmrs %0, fpinst2" : "=r"(fpu_regs->fpinst2));

  FPU_ASM("vstmia %0, {d0-d15}" : : "r"(fpu_regs->d) : "memory");
  if (_32_dregs)
    FPU_ASM("vstmia %0, {d16-d31}" : : "r"(fpu_regs->d + 16) : "memory");
}

void Fpu::restore_state(State const *fpu_regs)
{
  assert(fpu_regs);
  // The loads need the unit on; the saved state follows them.
  set_fpexc(fpexc() | Fpexc_en);
  FPU_ASM("vldmia %0, {d0-d15}" : : "r"(fpu_regs->d) : "memory");
  if (_32_dregs)
    FPU_ASM("vldmia %0, {d16-d31}" : : "r"(fpu_regs->d + 16) : "memory");
  // A saved 0xc0000000 (exception pending, enabled) is written as 0x40000000, and a saved 0 also
  // ends up enabled.
  set_fpexc(restored_fpexc(fpu_regs->fpexc));
  FPU_ASM("vmsr fpscr, %0" : : "r"(fpu_regs->fpscr) : "memory");
}

bool Fpu::is_enabled()
{
  return fpexc() & Fpexc_en;
}

Mword Fpu::mvfr0()
{
  Mword v;
  FPU_ASM("vmrs %0, mvfr0" : "=r"(v));
  return v;
}

Mword Fpu::mvfr1()
{
  Mword v;
  FPU_ASM("vmrs %0, mvfr1" : "=r"(v));
  return v;
}

void Fpu::enable()
{
  set_fpexc(fpexc() | Fpexc_en);
}

void Fpu::disable()
{
  set_fpexc(fpexc() & ~Fpexc_en);
}

Slab_cache *Fpu::state_slab()
{
  return slab_built ? reinterpret_cast<Kmem_slab *>(slab_storage) : nullptr;
}
