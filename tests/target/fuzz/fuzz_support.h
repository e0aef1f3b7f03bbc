#pragma once
// What the fuzzer's threads share: the seeded random numbers, the ring of
// the last operations, the invocation counts and the raw kernel entries.

#include <stdint.h>

#include "qk_invoke.h"
#include "qk_utcb.h"

namespace Fuzz {

// xorshift32: the whole run follows from the seed typed at the start.
class Random
{
public:
  explicit Random(uint32_t seed) : _s(seed ? seed : 0x6b79a1c3) {}

  uint32_t next()
  {
    _s ^= _s << 13;
    _s ^= _s >> 17;
    _s ^= _s << 5;
    return _s;
  }
  // By multiplication: the library's division is Thumb code, and a worker
  // caught there by an exchange of registers or an exception reply would
  // resume the ARM entry with the T bit kept.
  [[nodiscard]] uint32_t below(uint32_t n)
  { return static_cast<uint32_t>((static_cast<uint64_t>(next()) * n) >> 32); }
  [[nodiscard]] bool one_in(uint32_t n) { return below(n) == 0; }
  template<typename T, unsigned N>
  [[nodiscard]] T pick(T const (&a)[N]) { return a[below(N)]; }

  // A word that often hits a boundary: zero, all ones, the sign bit, small
  // numbers, kernel and program addresses, slot selectors, or anything.
  uint32_t word();

private:
  uint32_t _s;
};

// The ring of the last operations of all threads. The harness reads it
// from the board's memory (its address is printed at the start) when the
// kernel stops, and the fuzzer prints it when it finds a fault itself.
struct Ring_entry
{
  uint32_t seq;     // 0: unused
  char what[12];    // the operation, NUL-padded
  uint32_t thread;  // the index of the thread (Main_index: the controller)
  uint32_t a, b;    // its arguments: object slot, tag, op word ...
  uint32_t result;  // the result tag or number, once known
};
inline constexpr uint32_t Pending = 0xeeeeeeee;  // the result of an operation under way
static_assert(sizeof(Ring_entry) == 32);

inline constexpr unsigned Ring_size = 128;
extern Ring_entry ring[Ring_size];

// Records an operation; answers its entry for the result.
Ring_entry &note(char const *what, uint32_t a, uint32_t b);

// Invocation counts, one per thread, each written by its thread alone.
inline constexpr unsigned Max_workers = 12;
inline constexpr unsigned Main_index = Max_workers;
inline constexpr unsigned Server_index = Max_workers + 1;
extern uint32_t volatile counts[Max_workers + 2];

// The index of the calling thread, kept in its UTCB's first user word.
[[nodiscard]] inline unsigned me() { return Qk::utcb()->user[0]; }

// A counted invocation.
inline Qk::Invoke_result invoke(qk_msgtag_t tag, uint32_t dest, uint32_t timeouts,
                                uint32_t label = 0)
{
  counts[me()] = counts[me()] + 1;
  return Qk::invoke(tag, dest, timeouts, label);
}

// The memory operation at 0xfffffff0: op, start, end.
void mem_op(uint32_t op, uint32_t start, uint32_t end);

// Prints "FUZZ: " and the text.
void say(char const *text);

// Prints the ring, oldest first.
void print_ring();

} // namespace Fuzz
