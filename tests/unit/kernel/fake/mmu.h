#pragma once
// Host stand-in for the translation registers and TLB maintenance: the
// register values and the invalidations are recorded for the tests.

#include <vector>

#include "types.h"

class Mmu final
{
public:
  static constexpr Mword Ttbr_attr = 0x6a;

  static inline Mword ttbr0;
  static inline Mword contextidr;
  static inline unsigned switches;
  // ASIDs invalidated, in order; full invalidations counted.
  static inline std::vector<Mword> asid_flushes;
  static inline unsigned full_flushes;

  static void reset()
  {
    ttbr0 = contextidr = 0;
    switches = full_flushes = 0;
    asid_flushes.clear();
  }

  static void switch_space(Mword t, Mword asid)
  {
    ttbr0 = t;
    contextidr = asid;
    ++switches;
  }

  static void tlb_inv_asid(Mword asid) { asid_flushes.push_back(asid); }
  static void tlb_inv_all() { ++full_flushes; }
};
