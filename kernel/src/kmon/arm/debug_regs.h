#pragma once
// The calling core's debug registers (coprocessor 14).

#include "types.h"

namespace Debug_regs {

enum class Bank { Bvr, Bcr, Wvr, Wcr };

// Register n (0-15) of a bank.
[[nodiscard]] Mword read(Bank b, unsigned n);
void write(Bank b, unsigned n, Mword v);

[[nodiscard]] inline Mword didr()
{
  Mword v;
  asm volatile("mrc p14, 0, %0, c0, c0, 0" : "=r"(v));
  return v;
}

// The method of entry of the last debug event (DBGDSCR bits 5-2).
[[nodiscard]] inline unsigned method_of_entry()
{
  Mword v;
  asm volatile("mrc p14, 0, %0, c0, c1, 0" : "=r"(v));
  return (v >> 2) & 0xf;
}

// Vector catch off, OS lock open, monitor debug mode on.
inline void enable_monitor_mode()
{
  Mword dscr;
  asm volatile("mcr p14, 0, %0, c0, c7, 0" : : "r"(0));   // DBGVCR
  asm volatile("mcr p14, 0, %0, c1, c0, 4" : : "r"(0));   // DBGOSLAR
  asm volatile("isb");
  asm volatile("mrc p14, 0, %0, c0, c2, 2" : "=r"(dscr)); // DBGDSCRext
  dscr |= 1u << 15;
  asm volatile("mcr p14, 0, %0, c0, c2, 2 \n isb" : : "r"(dscr));
}

}
