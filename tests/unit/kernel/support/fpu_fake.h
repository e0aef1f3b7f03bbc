#pragma once
// Host stand-in for the FPU hardware: one register file with its enable
// bit and identification registers, which the simulated CPUs share.

#include "arm/fpu.h"

namespace Fpu_fake {

// The live registers; regs.fpexc is FPEXC.
inline Fpu::State regs;
inline Mword fpsid;
inline Mword mvfr0;
inline Mword mvfr1;
inline unsigned saves;
inline unsigned restores;

// Fresh registers of a VFPv4 unit with 32 double registers, counters at
// zero; CPU 0's FPU initialised: disabled, without owner.
void reset();

}
