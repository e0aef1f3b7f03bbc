/*
 * Serves one system call that does either cache maintenance over a user range or a single user
 * read or write, chosen by bit 4 of r0. cache_maint checks and clips the range, then cache_op
 * turns the operation into calls on the CPU's caches. A rejected request returns silently, and the
 * only register written back is r3, after a successful read.
 */
#include "mem_op.h"

#include "kstdio.h"
#include "panic.h"
#include "syscall_context.h"
#include "trap_state.h"

void Mem_op::syscall(Syscall_context &ctx, Cache &cache, Trap_state *f)
{
  if (f->r[0] & Op_user_access)
    user_access(ctx, f);
  else
    cache_maint(ctx, cache, f->r[0], f->r[1], f->r[2]);
}

void Mem_op::cache_maint(Syscall_context &ctx, Cache &cache, Mword op, Address start, Address end)
{
  if (end < start || op > Op_whole_cache)
    return;

  if (op != Op_whole_cache)
    {
      if (start >= User_end)
        return;
      if (end > User_end)
        end = User_end;
      // The length is taken after clipping: 0xbfff0000 to 0xffffffff shrinks to 0x10000 bytes and
      // is still walked by line.
      if (end - start > By_line_max)
        op = Op_whole_cache;
    }

  ctx.set_mem_op_active(true);
  cache_op(cache, op, start, end);
  ctx.set_mem_op_active(false);
}

void Mem_op::cache_op(Cache &cache, Mword op, Address start, Address end)
{
  switch (op)
    {
    case Op_clean_data:
      cache.clean_dcache(start, end);
      cache.inv_icache_all();
      break;
    case Op_flush_data:
    case Op_inv_data:
    case Op_flush_data_2:
      // Plain invalidation also cleans first; otherwise dirty data sharing a line with the range
      // would be lost.
      cache.clean_inv_dcache(start, end);
      cache.inv_icache_all();
      break;
    case Op_coherent:
      cache.clean_dcache(start, end);
      if (end - start <= Icache_by_line_max)
        cache.inv_icache(start, end);
      else
        cache.inv_icache_all();
      break;
    case Op_whole_cache:
      cache.clean_inv_dcache_all();
      break;
    }
}

void Mem_op::user_access(Syscall_context &ctx, Trap_state *f)
{
  Mword op = f->r[0];
  Address addr = f->r[1];
  Mword width = f->r[2];
  if ((op != Op_read && op != Op_write) || width > 2)
    return;
  // Checked without overflow: the last byte must stay in the user half.
  if (addr >= User_end || User_end - addr < (Mword(1) << width))
    return;

  // Only the datum's own bits travel: reads are zero-extended.
  Mword mask = width == 2 ? ~Mword(0) : (Mword(1) << (8 << width)) - 1;
  // Width 1 gives the mask 0xffff. Width 2 is handled apart because shifting a 32-bit word by 32
  // is undefined.
  Mword value = f->r[3] & mask;
  if (!ctx.access_user(addr, unsigned(width), &value, op == Op_write))
    {
      // The caller gets no error code; r3 keeps the value it came with.
      WARN("Unresolved memory access, skipping");
      return;
    }
  if (op == Op_read)
    f->r[3] = value & mask;
}
