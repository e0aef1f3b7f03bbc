#pragma once
// The memory-operation system call: cache maintenance over a user range,
// and single user reads and writes on the caller's behalf.

#include "types.h"

class Syscall_context;
struct Trap_state;

class Mem_op
{
public:
  enum Op : Mword
  {
    Op_clean_data = 0,
    Op_flush_data = 1,
    Op_inv_data = 2,
    Op_coherent = 3,
    Op_flush_data_2 = 4,
    Op_whole_cache = 5,
    Op_user_access = 0x10,  // bit 4 selects user access
    Op_read = 0x10,
    Op_write = 0x11,
  };

  // Ranges are clipped to the user half of the address space.
  static constexpr Address User_end = 0xc0000000;
  // Above this many bytes operation 3 invalidates the whole instruction cache.
  static constexpr Mword Icache_by_line_max = 0x2000;
  // Above this many bytes a range is treated with the whole-cache
  // operation: the walk by line runs with interrupts masked, so its length
  // must stay bounded whatever range a program passes.
  static constexpr Mword By_line_max = 0x80000;

  // The calling CPU's caches. Walks by line start at the line of start and
  // end with a barrier.
  class Cache
  {
  public:
    virtual void clean_dcache(Address start, Address end) = 0;      // to the point of coherence
    virtual void clean_inv_dcache(Address start, Address end) = 0;  // likewise
    virtual void inv_icache(Address start, Address end) = 0;
    virtual void inv_icache_all() = 0;
    // Clean and invalidate the whole data cache by set/way, then the
    // instruction cache.
    virtual void clean_inv_dcache_all() = 0;

  protected:
    ~Cache() = default;
  };

  // The system call with the caller's registers in f: r0 the operation,
  // r1 and r2 the range or r1 the address, r2 the width code, r3 the value.
  static void syscall(Syscall_context &ctx, Cache &cache, Trap_state *f);

  // Bad ranges do nothing.
  static void cache_maint(Syscall_context &ctx, Cache &cache, Mword op, Address start, Address end);
  // Operations 0x10 and 0x11; bad widths and addresses do nothing.
  static void user_access(Syscall_context &ctx, Trap_state *f);

private:
  static void cache_op(Cache &cache, Mword op, Address start, Address end);
};
