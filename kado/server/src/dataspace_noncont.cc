// Non-contiguous dataspaces: page tables by size, pages on demand and
// copy-on-write sharing.
//
// Every reference to a page is charged to the quota of the dataspace that
// holds it, so whichever holder drops a reference gets its own 4 KiB back
// and no quota pays for another's pages.

#include "dataspace_noncont.h"

#include <assert.h>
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

// Keeps one table entry per 4 KiB page and fills it on first use. Mapping, byte access and
// preallocation get their page through page_for, which allocates a missing page and replaces a
// shared one before a write. share_page lets two entries name the same page and marks both Cow.
// The page's reference count tells page_for whether a copy is still needed and free_page whether
// the memory can go back.
constexpr uint32_t Page_size = Dataspace::Page_size;
constexpr uint32_t Table_granule = 1024;

[[nodiscard]] constexpr size_t round_up(size_t v, size_t g) { return (v + g - 1) & ~(g - 1); }
// The sum is done in 64 bits because it would wrap for sizes near 4 GiB: 0xffffffff gives 0x100000
// pages.
[[nodiscard]] constexpr uint32_t pages_of(uint32_t size) { return uint32_t((uint64_t(size) + Page_size - 1) >> 12); }

[[nodiscard]] uint32_t &refs(uintptr_t page)
{ return Pages::ref_count(reinterpret_cast<void *>(page)); }

// A fresh page charged to `q`, with one reference.
[[nodiscard]] uintptr_t new_page(Quota &q)
{
  // Charged before allocating and refunded on failure. The content is not set here: page_for
  // zeroes the page or copies over it.
  if (!q.alloc(Page_size))
    throw_out_of_memory();
  void *p = Page_alloc::get().alloc(Page_size, Page_size);
  if (!p)
    {
      q.free(Page_size);
      throw_out_of_memory();
    }
  auto a = reinterpret_cast<uintptr_t>(p);
  __atomic_add_fetch(&refs(a), 1, __ATOMIC_RELAXED);
  return a;
}

// Clients lose the page; the root task's own mapping stays.
void unmap_page(uintptr_t page)
{
  Qk_fpage fp = Qk_fpage::mem(page, 12, Qk_fpage::RWX);
  Kcall::unmap_mem(&fp, 1);
}

} // namespace

Dataspace_noncont *Dataspace_noncont::create(Q_alloc *alloc, uint32_t size, uint32_t flags)
{
  // Exactly 4 MiB still fits the single table of 1024 entries; one byte more makes 1025 pages and
  // needs two second-level tables.
  if (size <= Page_size)
    return new (alloc) Mem_one_page(alloc, size, flags);
  if (size <= Mem_small::Max_size)
    return new (alloc) Mem_small(alloc, size, flags);
  return new (alloc) Mem_big(alloc, size, flags);
}

void *Dataspace_noncont::alloc_table(size_t bytes, size_t align)
{
  if (!_alloc->quota().alloc(bytes))
    throw_out_of_memory();
  void *t = Page_alloc::get().alloc(bytes, align);
  if (!t)
    {
      _alloc->quota().free(bytes);
      throw_out_of_memory();
    }
  // A zero entry means no page or no table yet; lookups and destructors rely on it.
  memset(t, 0, bytes);
  return t;
}

void Dataspace_noncont::free_table(void *table, size_t bytes)
{
  Page_alloc::get().free(table, bytes);
  _alloc->quota().free(bytes);
}

void Dataspace_noncont::free_pages(Page *table, unsigned n)
{
  for (unsigned i = 0; i < n; ++i)
    if (table[i].addr())
      free_page(table[i]);
}

void Dataspace_noncont::free_page(Page &e)
{
  uintptr_t const a = e.addr();
  // No client reaches the page through this dataspace any more, nor at all
  // once it is reused.
  unmap_page(a);
  if (__atomic_sub_fetch(&refs(a), 1, __ATOMIC_RELAXED) == 0)
    Page_alloc::get().free(reinterpret_cast<void *>(a), Page_size);
  _alloc->quota().free(Page_size);
  e.raw = 0;
}

Dataspace_noncont::Page &Dataspace_noncont::page_for(uint64_t offset, unsigned map_flags)
{
  Page &e = alloc_page(offset);
  if (!e.addr())
    {
      uintptr_t p = new_page(_alloc->quota());
      memset(reinterpret_cast<void *>(p), 0, Page_size);
      Kcall::cache_op(Kcall::Cache_clean, p, p + Page_size);
      e.raw = uint32_t(p);
      return e;
    }
  // Reading leaves a shared page shared. Access_write has the same value as F_w, so span_at
  // callers that write get their copy here too.
  if (!e.cow() || !(map_flags & F_w) || !writable())
    return e;
  // The other holders are gone, so the page is taken over without a copy.
  if (refs(e.addr()) == 1)
    {
      e.raw &= ~Page::Cow;
      return e;
    }
  uintptr_t p = new_page(_alloc->quota());
  memcpy(reinterpret_cast<void *>(p), reinterpret_cast<void const *>(e.addr()), Page_size);
  Kcall::cache_op(Kcall::Cache_coherent, p, p + Page_size);
  // Comes after the copy, while the old content is still held. It also unmaps the old page, so
  // clients that had it read-only fault and find the copy.
  free_page(e);
  e.raw = uint32_t(p);
  return e;
}

void Dataspace_noncont::share_page(uint64_t dst_offset, Dataspace_noncont *src,
                                   uint64_t src_offset)
{
  Page &s = src->page(src_offset);
  // A missing source page reads as zeros, so dropping the destination's page is enough and nothing
  // is allocated.
  if (!s.addr())
    {
      Page &d = page(dst_offset);
      if (d.addr())
        free_page(d);
      return;
    }
  Page &d = alloc_page(dst_offset);
  // Sharing an entry with itself would free the page it is about to name.
  if (&d == &s)
    return;
  // Charged before either entry changes, so a throw leaves both pages in place. If both entries
  // already name the same page, the count goes from 2 to 1 and back to 2, and the source keeps it
  // alive.
  if (!_alloc->quota().alloc(Page_size))
    throw_out_of_memory();
  if (d.addr())
    free_page(d);
  __atomic_add_fetch(&refs(s.addr()), 1, __ATOMIC_RELAXED);
  if (!s.cow())
    {
      // Clients may hold it writable; from now on they fault for a copy.
      unmap_page(s.addr());
      // An entry 0x00345000 becomes 0x00345004 on both sides. The first side to write copies and
      // drops the count to 1; the other then just clears its Cow bit. A source that is already Cow
      // needs no unmapping, since map_fpage gives out no writable mapping of a Cow page.
      s.raw |= Page::Cow;
    }
  d.raw = s.raw;
}

int Dataspace_noncont::map_fpage(uint64_t offset, unsigned flags, uint32_t, uint32_t, uint32_t,
                                 Fpage_at *res)
{
  if (offset >= mappable_size())
    {
      res->offs = ~0u;
      return -QK_ERANGE;
    }
  // Neighbouring pages need not be adjacent in memory, so the result is one page whatever the hot
  // spot and window.
  Page &e = page_for(offset, flags);
  res->fp = Qk_fpage::mem(e.addr(), 12, _flags & flags & F_rights);
  res->offs = 0;
  return 0;
}

int Dataspace_noncont::span_at(uint64_t offset, unsigned access, Span *res)
{
  if (offset >= _size)
    return -QK_ERANGE;
  Page &e = page_for(offset, access);
  uint32_t const in_page = uint32_t(offset) & (Page_size - 1);
  res->addr = e.addr() + in_page;
  // Runs to the end of the page, even past the dataspace's size, so the caller must also bound it
  // by its own length. Offset 0x1ff0 leaves 0x10.
  res->left = Page_size - in_page;
  return 0;
}

int Dataspace_noncont::pre_allocate(uint64_t offset, uint64_t size, unsigned rights)
{
  // An offset in the last page but past the size leaves no room at all.
  if (offset >= mappable_size() || offset > _size || size > _size - offset)
    return -QK_ERANGE;
  // With the write right, shared pages are copied now instead of at the first write; without it
  // they stay shared.
  unsigned const f = (rights & 1) ? _flags : (_flags & ~uint32_t(F_w));
  uint64_t const end = offset + size;
  for (uint64_t o = offset & ~uint64_t(Page_size - 1); o < end; o += Page_size)
    (void)page_for(o, f);
  return 0;
}

int Dataspace_noncont::clear(uint64_t offset, uint64_t size)
{
  uint64_t const end_all = mappable_size();
  if (offset >= end_all)
    return -QK_ERANGE;
  uint64_t const end = size < end_all - offset ? offset + size : end_all;
  while (offset < end)
    {
      uint64_t const page_end = (offset | (Page_size - 1)) + 1;
      uint64_t const stop = page_end < end ? page_end : end;
      Page *e = &page(offset);
      // A missing page already reads as zeros and is skipped, so clearing a large untouched range
      // allocates nothing.
      if (e->addr())
        {
          // A shared page is someone else's content too: clear a copy.
          if (e->cow())
            e = &page_for(offset, F_w);
          uintptr_t a = e->addr() + (uintptr_t(offset) & (Page_size - 1));
          memset(reinterpret_cast<void *>(a), 0, stop - offset);
          Kcall::cache_op(Kcall::Cache_clean, a, a + uintptr_t(stop - offset));
        }
      offset = stop;
    }
  return 0;
}

Mem_small::Mem_small(Q_alloc *alloc, uint32_t size, uint32_t flags)
: Dataspace_noncont(alloc, size, flags),
  _table(static_cast<Page *>(alloc_table(round_up(pages_of(size) * 4, Table_granule), Table_granule)))
{}

// Must match the size used in the constructor, since free_table refunds this amount. Five pages
// need 20 bytes and take 1024.
size_t Mem_small::table_bytes() const
{ return round_up(pages_of(_size) * 4, Table_granule); }

Mem_small::~Mem_small()
{
  free_pages(_table, pages_of(_size));
  free_table(_table, table_bytes());
}

Mem_big::Mem_big(Q_alloc *alloc, uint32_t size, uint32_t flags)
: Dataspace_noncont(alloc, size, flags),
  _first(static_cast<Page **>(alloc_table(round_up(((pages_of(size) + 1023) >> 10) * 4, Table_granule),
                                          Table_granule)))
{}

size_t Mem_big::first_level_bytes() const
{ return round_up(((pages_of(_size) + 1023) >> 10) * 4, Table_granule); }

Mem_big::~Mem_big()
{
  // 10 MiB are 2560 pages and so 3 tables. Each table has 1024 entries even if the last covers
  // less; the unused ones are zero and skipped.
  unsigned const n = (pages_of(_size) + 1023) >> 10;
  for (unsigned i = 0; i < n; ++i)
    if (_first[i])
      {
        free_pages(_first[i], 1024);
        free_table(_first[i], Page_size);
      }
  free_table(_first, first_level_bytes());
}

Dataspace_noncont::Page &Mem_big::page(uint64_t offset)
{
  // Stands in for entries whose table does not exist, and is reset on each call. Writing to it
  // stores nothing, so callers that set an entry use alloc_page.
  static Page empty;
  empty.raw = 0;
  Page *second = _first[offset >> 22];
  return second ? second[(offset >> 12) & 1023] : empty;
}

Dataspace_noncont::Page &Mem_big::alloc_page(uint64_t offset)
{
  // A reference to the slot, so the new table is stored in the first level. Offset 0x00c05000 is
  // slot 3, entry 5.
  Page *&second = _first[offset >> 22];
  if (!second)
    {
      void *a = alloc_table(Page_size, Page_size);
      assert(((uintptr_t)a & 0xfff) == 0);
      second = static_cast<Page *>(a);
    }
  return second[(offset >> 12) & 1023];
}

} // namespace Kado
