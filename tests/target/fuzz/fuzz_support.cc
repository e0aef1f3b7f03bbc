/*
 * Draws boundary-heavy random words and keeps a shared trace of what the threads did. A thread
 * calls note before an operation, which leaves the entry marked Pending, and can store the outcome
 * through the returned reference; print_ring later walks the same ring by sequence number.
 */
#include "fuzz_support.h"

#include "qk_atomic.h"
#include "qk_caps.h"
#include "qk_log.h"
#include "utest.h"

namespace Fuzz {

Ring_entry ring[Ring_size];
uint32_t volatile counts[Max_workers + 2];

namespace {

uint32_t volatile ring_seq;

}

uint32_t Random::word()
{
  // Cases 9 to 11 have no label, so a quarter of the draws are plain random words.
  switch (below(12))
    {
    case 0: return 0;
    case 1: return ~0u;
    // Gives 0x7fffffff, 0x80000000 or 0x80000001.
    case 2: return 0x80000000u + below(3) - 1;
    case 3: return below(16);
    case 4: return 0xc0000000u + (below(0x4000) << 12);  // the kernel's half
    case 5: return 0xfffff000u + (below(1024) << 2);     // vector and system-call pages
    case 6: return 0x00300000u + below(0x100000);        // the program itself
    case 7: return below(0x1000) << 12;                  // a capability selector
    case 8: return 0xbffe0000u + below(0x20000);         // kernel-user memory
    default: return next();
    }
}

Ring_entry &note(char const *what, uint32_t a, uint32_t b)
{
  uint32_t const seq = Qk::atomic_add(&ring_seq, 1);
  Ring_entry &e = ring[seq % Ring_size];
  e.seq = 0;
  unsigned i = 0;
  // A name of 12 or more characters is cut and stored without a NUL.
  for (; i < sizeof(e.what) && what[i]; ++i)
    e.what[i] = what[i];
  for (; i < sizeof(e.what); ++i)
    e.what[i] = 0;
  e.thread = me();
  e.a = a;
  e.b = b;
  e.result = Pending;
  e.seq = seq;
  return e;
}

void mem_op(uint32_t op, uint32_t start, uint32_t end)
{
  counts[me()] = counts[me()] + 1;
  register uint32_t r0 asm("r0") = op;
  register uint32_t r1 asm("r1") = start;
  register uint32_t r2 asm("r2") = end;
  // In ARM state pc reads two instructions ahead, so lr holds the address just after the mvn,
  // where the call returns.
  asm volatile("mov lr, pc\n\t"
               "mvn pc, #0xf"          // branch to 0xfffffff0
               : "+r"(r0), "+r"(r1), "+r"(r2)
               :
               : "r3", "r12", "lr", "memory", "cc");
}

void say(char const *text)
{
  Utest::Text t;
  t << "FUZZ: " << text << "\n";
  Qk::log_write(Qk::Cap_log, t.data(), t.size());
}

void print_ring()
{
  uint32_t const last = ring_seq;
  // With last at 200 this starts at 73, giving 128 numbers.
  uint32_t const first = last >= Ring_size ? last - Ring_size + 1 : 1;
  for (uint32_t s = first; s <= last; ++s)
    {
      Ring_entry const &e = ring[s % Ring_size];
      // The slot holds another operation's entry or an unfinished one.
      if (e.seq != s)
        continue;
      // The extra byte terminates a name that fills the field.
      char what[sizeof(e.what) + 1] = {};
      for (unsigned i = 0; i < sizeof(e.what); ++i)
        what[i] = e.what[i];
      Utest::Text t;
      t << "FUZZ: op " << e.seq << " t" << e.thread << " " << what << " " << Utest::hex(e.a)
        << " " << Utest::hex(e.b) << " -> " << Utest::hex(e.result) << "\n";
      Qk::log_write(Qk::Cap_log, t.data(), t.size());
    }
}

} // namespace Fuzz
