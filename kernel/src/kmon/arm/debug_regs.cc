/*
 * Reads and writes the breakpoint and watchpoint registers of the calling core. The instruction
 * encodes the register number, so a run-time number selects one of 16 cases, in a template built
 * once per bank. read() and write() share the checked access().
 */
#include "debug_regs.h"

#include "panic.h"

namespace {

// The register number is part of the instruction: one case per number.
#define DBG_CASES(op, bank_opc2)                                                          \
  DBG_CASE(op, 0, bank_opc2) DBG_CASE(op, 1, bank_opc2) DBG_CASE(op, 2, bank_opc2)     \
  DBG_CASE(op, 3, bank_opc2) DBG_CASE(op, 4, bank_opc2) DBG_CASE(op, 5, bank_opc2)     \
  DBG_CASE(op, 6, bank_opc2) DBG_CASE(op, 7, bank_opc2) DBG_CASE(op, 8, bank_opc2)     \
  DBG_CASE(op, 9, bank_opc2) DBG_CASE(op, 10, bank_opc2) DBG_CASE(op, 11, bank_opc2)   \
  DBG_CASE(op, 12, bank_opc2) DBG_CASE(op, 13, bank_opc2) DBG_CASE(op, 14, bank_opc2)  \
  DBG_CASE(op, 15, bank_opc2)

// The operand is "+r" so that one text serves both directions: mcr reads v, mrc replaces it.
#define DBG_CASE(op, n, opc2)                                                             \
  case n:                                                                                 \
    asm volatile(op " p14, 0, %0, c0, c" #n ", %c1" : "+r"(v) : "i"(opc2));               \
    break;

template<int Opc2>
Mword access(bool write, unsigned n, Mword v)
{
  if (write)
    switch (n)
      {
        DBG_CASES("mcr", Opc2)
      }
  else
    switch (n)
      {
        DBG_CASES("mrc", Opc2)
      }
  return v;
}

#undef DBG_CASE
#undef DBG_CASES

Mword access(Debug_regs::Bank b, bool write, unsigned n, Mword v)
{
  using B = Debug_regs::Bank;
  // The switches have no default, so a number such as 16 would touch no register and hand v back
  // unchanged.
  if (n > 15)
    panic((b == B::Wvr || b == B::Wcr) ? "Invalid watchpoint index" : "Invalid breakoint index");
  switch (b)
    {
    case B::Bvr: return access<4>(write, n, v);
    case B::Bcr: return access<5>(write, n, v);
    case B::Wvr: return access<6>(write, n, v);
    case B::Wcr: return access<7>(write, n, v);
    }
  return 0;
}

}

Mword Debug_regs::read(Bank b, unsigned n)
{
  return access(b, false, n, 0);
}

void Debug_regs::write(Bank b, unsigned n, Mword v)
{
  access(b, true, n, v);
  // Makes the new register value take effect before the instructions that follow.
  asm volatile("isb");
}
