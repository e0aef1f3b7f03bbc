#pragma once
// The exception vector page: stored in the kernel image (section .vect),
// run at the high-vector address, and the fixed entries kernel code uses.

#include "trap_state.h"
#include "types.h"

class Vector_page
{
public:
  static constexpr Address Virt = 0xffff0000;
  static constexpr Address Sys_call_table = Virt + 0x1a0;
  static constexpr Address Exc_trigger_stub = Virt + 0x1b0;
  static constexpr Address Kill_stub = Virt + 0x200;
  static constexpr Address Vcpu_entry = Virt + 0x460;

  // Slot of the page in the second-level table of the top megabyte, and its
  // descriptor: small page, TEX-remap index 2, shareable, global, kernel
  // read/write only.
  static constexpr unsigned Pt_index = (Virt >> 12) & 0xff;
  static constexpr Mword Pte_attribs = 0x41a;

  // Enters the page in top_mb_table (the kernel's second-level table of the
  // last megabyte) and drops stale TLB entries for it on all cores.
  static void init(Mword *top_mb_table);
};

extern "C" {

// Common exit: jump here with sp at a complete frame to leave through it.
[[noreturn]] void vect_exception_return();

// Jump here with the stack of a dead context that must not run.
[[noreturn]] void vect_dead_context_trap();

// Debugger entries: each builds a frame of the caller's state, enters the
// debugger and returns to the caller.
void kmon_enter_text(char const *text);
void kmon_enter_text_len(char const *text, size_t len);
void kmon_enter_sequence(char const *cmds, size_t len);

// Called by the prefetch-abort vector for an abort in a kernel mode.
[[noreturn]] void vect_kernel_prefetch_abort(Trap_state *ts);

extern Mword sys_call_table[4];
}
