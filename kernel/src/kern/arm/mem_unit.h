#pragma once
// Cache, branch-predictor and TLB maintenance of the running CPU.

#include "types.h"

class Mem_unit final
{
public:
  // Every data or unified cache level below the level of coherence, by
  // set/way; afterwards the instruction cache is invalidated.
  static void clean_dcache_all();
  static void clean_inv_dcache_all();

  // Data cache to the point of unification, by line over [start, end).
  static void clean_dcache_pou(void const *start, void const *end);
  // Instruction cache and branch predictor, by line over [start, end).
  static void inv_icache(void const *start, void const *end);

  static void inv_icache_all() { asm volatile("mcr p15, 0, %0, c7, c5, 0" : : "r"(0) : "memory"); }
  static void btc_inv() { asm volatile("mcr p15, 0, %0, c7, c5, 6" : : "r"(0) : "memory"); }
  // All TLB entries of all cores of the inner-shareable domain.
  static void tlb_inv_all_is() { asm volatile("mcr p15, 0, %0, c8, c3, 0" : : "r"(0) : "memory"); }

  // Line sizes in bytes from the cache type register.
  [[nodiscard]] static unsigned dcache_line_size() { return 4u << ((ctr() >> 16) & 0xf); }
  [[nodiscard]] static unsigned icache_line_size() { return 4u << (ctr() & 0xf); }

private:
  [[nodiscard]] static Mword ctr()
  {
    Mword v;
    asm volatile("mrc p15, 0, %0, c0, c0, 1" : "=r"(v));
    return v;
  }

  enum class Set_way_op { Clean, Clean_inv };
  static void dcache_all(Set_way_op op);
};
