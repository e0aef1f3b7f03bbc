#pragma once
// The error word of an entry frame: the exception class in bits 26-31, below
// it the details of the class (the fault status of an abort). The fixed
// words are shared with the vector page's assembly code.

#define TRAP_ERR_UNDEF          0x00000000  /* undefined instruction */
#define TRAP_ERR_SVC            0x44000000  /* svc outside the system-call window */
#define TRAP_ERR_ALIEN_BEFORE   0xf4000000  /* alien thread's system call, not run */
#define TRAP_ERR_ALIEN_AFTER    0xf4000040  /* ... run once, reported afterwards */
#define TRAP_ERR_EXC_TRIGGER    0xf8000000  /* resumed with a replaced exception state */
#define TRAP_ERR_KMON_TEXT      0xcc000000  /* debugger entry: text in r0 */
#define TRAP_ERR_KMON_TEXT_LEN  0xcc000001  /* debugger entry: text r0, length r1 */
#define TRAP_ERR_KMON_SEQUENCE  0xcc000002  /* debugger entry: command string r0, r1 */
#define TRAP_ERR_KMON_STOP      0xcc000003  /* debugger entry: stop request of another CPU */

#ifndef __ASSEMBLER__

#include "trap_state.h"
#include "types.h"

class Trap_error
{
public:
  enum : Mword
  {
    Undef_insn    = TRAP_ERR_UNDEF,
    Svc_foreign   = TRAP_ERR_SVC,
    Alien_before  = TRAP_ERR_ALIEN_BEFORE,
    Alien_after   = TRAP_ERR_ALIEN_AFTER,
    Exc_trigger   = TRAP_ERR_EXC_TRIGGER,
    Kmon_text     = TRAP_ERR_KMON_TEXT,
    Kmon_text_len = TRAP_ERR_KMON_TEXT_LEN,
    Kmon_sequence = TRAP_ERR_KMON_SEQUENCE,
    Kmon_stop     = TRAP_ERR_KMON_STOP,
  };

  // Fault address of an abort; the status marks some aborts as having none.
  static constexpr Address fault_address(Mword fsr, Address far)
  { return (fsr & Fsr_no_address) ? ~Address(0) : far; }

  static constexpr Mword prefetch_abort(Mword ifsr, bool from_kernel)
  { return Prefetch_abort | (ifsr & ~Class_mask) | (from_kernel ? From_kernel : 0); }

  // The write bit moves to bit 6, where the page-fault path looks for it;
  // bit 6 (a domain bit) is cleared first so a read never reads as a write.
  static constexpr Mword data_abort(Mword dfsr, bool from_kernel)
  {
    Mword e = Data_abort | (dfsr & ~(Class_mask | Dfsr_write | Error_write));
    if (dfsr & Dfsr_write)
      e |= Error_write;
    if (from_kernel)
      e |= From_kernel;
    return e;
  }

  static constexpr Mword Error_write = 0x40;

private:
  static constexpr Mword Class_mask = 0xfc000000;
  static constexpr Mword Prefetch_abort = 0x80000000;  // class 0x20
  static constexpr Mword Data_abort = 0x90000000;      // class 0x24
  static constexpr Mword From_kernel = 0x04000000;     // 0x20 -> 0x21, 0x24 -> 0x25
  static constexpr Mword Dfsr_write = 0x800;
  static constexpr Mword Fsr_no_address = 0x10000;
};

// Called by the abort vectors with the hardware fault registers: fill the
// frame's error and fault-address words (the frame's psr is already stored).
extern "C" void trap_set_data_abort(Trap_state *ts, Mword dfsr, Address dfar);
extern "C" void trap_set_prefetch_abort(Trap_state *ts, Mword ifsr, Address ifar);

#endif
