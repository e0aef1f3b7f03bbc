// Contiguous dataspaces: the largest mapping around a hot spot, and the
// anonymous kind's memory and quota.

#include "dataspace_cont.h"

#include <string.h>

#include "exceptions.h"
#include "mem_kcall.h"
#include "page_alloc.h"
#include "pages.h"
#include "qk/err.h"
#include "quota.h"

using namespace Qk;

namespace Kado {

namespace {

// Picks, for an offset in one contiguous block, the largest flexpage that fits both the block and
// the receive window, and gives the anonymous kind its memory. Mappings may reach into the padding
// up to mappable_size, while byte spans and DMA stop at the exact size. The anonymous constructor
// fills in the start and size that its base left at zero; its destructor takes the memory from the
// clients before giving it back.
constexpr unsigned Max_order = 30;
constexpr uint64_t Page_size = Dataspace::Page_size;

} // namespace

Dataspace_cont::Dataspace_cont(uintptr_t start, uint32_t size, uint32_t flags, uint8_t page_shift)
: Dataspace(size, flags, page_shift), _start(start)
{
  if (!(flags & F_count_refs))
    return;
  // Rounds outward so that partly covered pages count too: start 0x10000800 with size 0x1000 adds
  // a reference to the pages at 0x10000000 and 0x10001000.
  uintptr_t end = (start + uint64_t(size) + Page_size - 1) & ~(Page_size - 1);
  for (uintptr_t p = start & ~(Page_size - 1); p < end; p += Page_size)
    __atomic_add_fetch(&Pages::ref_count(reinterpret_cast<void *>(p)), 1, __ATOMIC_RELAXED);
}

int Dataspace_cont::map_fpage(uint64_t offset, unsigned flags, uint32_t hot_spot, uint32_t min,
                              uint32_t max, Fpage_at *res)
{
  uint64_t const size = mappable_size();
  if (offset >= size)
    {
      res->offs = ~0u;
      return -QK_ERANGE;
    }
  uint64_t const start = _start;
  uint64_t const last = start + size - 1;
  uint64_t const a = start + offset;
  uint64_t const lo = min & ~uint32_t(Page_size - 1);
  unsigned k = 12;
  while (k < Max_order)
    {
      // Tests order k + 1; when one order fails, the larger ones fail too, so the first failure
      // ends the search. A 64 KiB block at 0x100000 with offset 0x3000 and hot spot 0x40003000
      // reaches order 16 and offs 0x3000, since order 17 would pass the block's end.
      uint64_t const mask = (uint64_t(2) << k) - 1;
      uint64_t const b = a & ~mask;
      uint64_t const h = hot_spot & ~mask;
      if (b < start || b + mask > last || h < lo || h + mask > max
          || (a & mask) != (hot_spot & mask))
        break;
      ++k;
    }
  uint64_t const base = a & ~((uint64_t(1) << k) - 1);
  res->fp = Qk_fpage::mem(uint32_t(base), k, _flags & flags & F_rights);
  res->offs = uint32_t(a - base);
  return 0;
}

int Dataspace_cont::span_at(uint64_t offset, unsigned, Span *res)
{
  if (offset >= _size)
    return -QK_ERANGE;
  res->addr = _start + uintptr_t(offset);
  res->left = _size - uint32_t(offset);
  return 0;
}

int Dataspace_cont::dma_map(uint64_t offset, uint32_t *size, uint64_t *phys)
{
  if (offset >= _size)
    return -QK_ERANGE;
  *phys = _start + offset;
  if (*size > _size - offset)
    *size = _size - uint32_t(offset);
  return 0;
}

Dataspace_anon::Dataspace_anon(int32_t size, uint32_t flags, uint8_t page_shift, Quota &quota)
: Dataspace_cont(flags, page_shift), _quota(quota)
{
  size_t const align = size_t(1) << page_shift;
  void *mem;
  size_t d;
  if (size >= 0)
    {
      d = (size_t(size) + align - 1) & ~(align - 1);
      // A throw from a constructor skips the destructor, so each failure path must undo its own
      // charge or allocation.
      if (!_quota.alloc(d))
        throw_out_of_memory();
      mem = Page_alloc::get().alloc(d, align);
      if (!mem)
        {
          _quota.free(d);
          throw_out_of_memory();
        }
      _size = uint32_t(size);
    }
  else
    {
      size_t const keep = size_t(-int64_t(size));
      size_t const limit = _quota.limit() == 0 || _quota.limit() == 0xffffffff
                           ? 0x7fffffff : _quota.limit();
      size_t avail = limit > _quota.used() ? limit - _quota.used() : 0;
      if (Page_alloc::get().avail() < avail)
        avail = Page_alloc::get().avail();
      if (keep >= avail)
        throw_out_of_memory();
      // With a limit of 16 MiB, 4 MiB used, enough free memory and size -1 MiB, 12 MiB are
      // available and 11 MiB are asked for.
      d = (avail - keep) & ~(align - 1);
      if (d == 0)
        throw_out_of_memory();
      mem = Page_alloc::get().alloc_max(align, &d, align, align);
      if (!mem)
        throw_out_of_memory();
      // Charged only now because alloc_max gets d by pointer and may change it.
      if (!_quota.alloc(d))
        {
          Page_alloc::get().free(mem, d);
          throw_out_of_memory();
        }
      _size = uint32_t(d);
    }
  // Clears the padding behind the size as well, because clients can map it.
  memset(mem, 0, d);
  _start = reinterpret_cast<uintptr_t>(mem);
  Kcall::cache_op(Kcall::Cache_clean, _start, _start + d);
}

Dataspace_anon::~Dataspace_anon()
{
  unmap();
  // Repeats the constructor's rounding, so memory and quota get back the amount that was taken:
  // size 0x1801 with 4 KiB pages is 0x2000 both times.
  size_t const d = size_t(mappable_size());
  Page_alloc::get().free(reinterpret_cast<void *>(_start), d);
  _quota.free(d);
}

} // namespace Kado
