#pragma once
// The entry frame that every exception builds on the kernel stack: for an
// entry from user mode it is the top 20 words of the thread page. The byte
// offsets below are shared with the vector page's assembly code.

#define TS_PFA    0x00  /* fault address (aborts only) */
#define TS_ERROR  0x04  /* exception class in bits 26-31, details below */
#define TS_R0     0x08
#define TS_R4     0x18
#define TS_R12    0x38
#define TS_USP    0x3c  /* user SP */
#define TS_ULR    0x40  /* user LR */
#define TS_KLR    0x44  /* kernel-mode LR at entry */
#define TS_PC     0x48  /* return address */
#define TS_PSR    0x4c  /* saved program status */
#define TS_SIZE   0x50

#ifndef __ASSEMBLER__

#include "qk/vcpu.h"
#include "types.h"

// The layout is the one that a vCPU's state area keeps frames in.
struct Trap_state : Qk::Vcpu_regs
{
  static constexpr Mword Psr_mode_mask = 0x1f;
  static constexpr Mword Psr_mode_user = 0x10;

  [[nodiscard]] bool from_user() const
  { return (psr & Psr_mode_mask) == Psr_mode_user; }

  [[nodiscard]] unsigned exception_class() const { return error >> 26; }
};

static_assert(sizeof(Trap_state) == TS_SIZE);
static_assert(offsetof(Trap_state, pfa) == TS_PFA);
static_assert(offsetof(Trap_state, error) == TS_ERROR);
static_assert(offsetof(Trap_state, r) == TS_R0);
static_assert(offsetof(Trap_state, r[4]) == TS_R4);
static_assert(offsetof(Trap_state, r[12]) == TS_R12);
static_assert(offsetof(Trap_state, usp) == TS_USP);
static_assert(offsetof(Trap_state, ulr) == TS_ULR);
static_assert(offsetof(Trap_state, klr) == TS_KLR);
static_assert(offsetof(Trap_state, pc) == TS_PC);
static_assert(offsetof(Trap_state, psr) == TS_PSR);

#endif
