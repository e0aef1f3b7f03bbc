#pragma once
// A benchmark figure: the PMU's cycle counter, which counts retired
// instructions when the emulator runs with -icount, read around several
// runs of many rounds; printed as the median with the spread between the
// cheapest and the dearest run.

#include <stdint.h>

#include "utest.h"

namespace Bench {

inline constexpr unsigned Runs = 5;

inline uint32_t cycle_counter()
{
  uint32_t v;
  asm volatile("mrc p15, 0, %0, c9, c13, 0" : "=r"(v));
  return v;
}

inline void sort(uint32_t *v, unsigned n)
{
  for (unsigned i = 1; i < n; ++i)
    for (unsigned j = i; j && v[j - 1] > v[j]; --j)
      {
        uint32_t const x = v[j];
        v[j] = v[j - 1];
        v[j - 1] = x;
      }
}

// Prints the median and the spread of the runs' instructions per round.
inline void report(Utest::Text const &what, char const *unit, unsigned rounds, uint32_t *per_round)
{
  sort(per_round, Runs);
  Utest::Text t;
  Utest::print_line(t << "BENCH: " << what << ": " << per_round[Runs / 2] << " instructions per "
                      << unit << " (median of " << Runs << " runs of " << rounds << ", spread "
                      << per_round[Runs - 1] - per_round[0] << ")");
}

}
