/*
 * Fills the kernel info page with the clock-reading routines and the multiplier and shift pairs
 * they use. The scalers are copied, so later changes in Timer do not reach the page.
 */
#include "kip.h"

#include "kstring.h"
#include "mem_unit.h"
#include "proc.h"
#include "timer.h"

extern "C" char const kip_clock_code_us[];
extern "C" char const kip_clock_code_ns[];

namespace {

void set_word(char *kip, unsigned offset, Mword v)
{
  *reinterpret_cast<Mword *>(kip + offset) = v;
}

}

void Kip::init_clock_code()
{
  char *kip = reinterpret_cast<char *>(k());
  memcpy(kip + Qk::Kip::Clock_us_code, kip_clock_code_us, Clock_us_code_size);
  memcpy(kip + Qk::Kip::Clock_ns_code, kip_clock_code_ns, Clock_ns_code_size);
  set_word(kip, Clock_us_mul, Timer::us_scaler().mul);
  set_word(kip, Clock_us_shift, Timer::us_scaler().shift);
  set_word(kip, Clock_ns_mul, Timer::ns_scaler().mul);
  set_word(kip, Clock_ns_shift, Timer::ns_scaler().shift);

  char const *start = kip + Qk::Kip::Clock_us_code;
  char const *end = kip + 0xa00;
  // The copied code sits in the data cache; it must be cleaned before the instruction cache is
  // invalidated, or a fetch could reload the old bytes.
  Mem_unit::clean_dcache_pou(start, end);
  Mem_unit::inv_icache(start, end);
  Proc::isb();
}
