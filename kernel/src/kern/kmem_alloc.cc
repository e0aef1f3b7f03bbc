/*
 * Assembles the kernel's memory pool at start-up and serves blocks from it afterwards. The
 * constructor turns the KIP's memory map into free regions, takes RAM from the last region
 * backwards, maps each piece into the heap window, marks it reserved in the KIP and feeds it to
 * the buddy allocator. From then on alloc and free work on that buddy allocator under _lock, and
 * alloc runs the reapers when its first attempt fails. init has to run before allocator, which
 * asserts it.
 */
#include "kmem_alloc.h"

#include <new>

#include "bits.h"
#include "config.h"
#include "kstdio.h"
#include "mem_region.h"
#include "panic.h"

Slist<Kmem_alloc::Reaper> Kmem_alloc::reapers;
Kmem_alloc *Kmem_alloc::_alloc;

namespace {

// Raw storage, because the constructor needs the KIP and the heap bounds; init builds the object
// here.
alignas(Kmem_alloc) unsigned char alloc_storage[sizeof(Kmem_alloc)];

constexpr unsigned long Min_conventional = 256 * 1024;

// Keeps user level off the pool's RAM.
void add_reserved_desc(qk_kernel_info_t *kip, Address start, Address end)
{
  Qk::Kip::Mem_desc *d = kip->mem_descs();
  for (unsigned i = 0; i < kip->num_mem_descs(); ++i)
    if (d[i].type() == Qk::Kip::Mem_type::Undefined)
      {
        d[i] = Qk::Kip::Mem_desc(start, end, Qk::Kip::Mem_type::Reserved);
        return;
      }
  panic("Too few memory descriptors in KIP");
}

} // namespace

void Kmem_alloc::init(qk_kernel_info_t *kip, Address heap_start, Address heap_end)
{
  _alloc = new (alloc_storage) Kmem_alloc(kip, heap_start, heap_end);
}

Kmem_alloc *Kmem_alloc::allocator()
{
  assert(_alloc);
  return _alloc;
}

Kmem_alloc::Kmem_alloc(qk_kernel_info_t *kip, Address heap_start, Address heap_end)
: _heap_next(heap_start), _heap_end(heap_end)
{
  Mem_region_map map;
  Mword conventional = create_free_map(kip, &map, Config::SUPERPAGE_SIZE);
  if (conventional < Min_conventional)
    panic("Kmem_alloc: No kernel memory available (%ld)\n", (long)conventional);

  _buddy.init(heap_start);

  unsigned long remaining = Buddy_alloc::Pool_size;
  for (unsigned i = map.length(); i-- > 0 && remaining;)
    {
      Mem_region const &r = map[i];
      // r.end is inclusive, hence the + 1. With 0x1000000 bytes remaining, a region 0x60000000 to
      // 0x6fffffff gives take = 0x1000000 and piece = 0x6f000000, the top of the region.
      unsigned long take = r.end - r.start >= remaining ? remaining : r.end - r.start + 1;
      Address piece = r.end - take + 1;
      if (!map_heap(piece, take))
        {
          WARN("Kmem_alloc: cannot map heap memory [%08lx; %08lx]\n",
               (unsigned long)piece, (unsigned long)r.end);
          break;
        }
      add_reserved_desc(kip, piece, r.end);

      Address virt = Mem_layout::phys_to_pmem(piece);
      // The buddy allocator gets its stock through free, block by block. The lock is not needed
      // yet, as _alloc is set only after the constructor returns.
      for (unsigned long o = 0; o + Buddy_alloc::Min_size <= take; o += Buddy_alloc::Min_size)
        _buddy.free(reinterpret_cast<void *>(virt + o), Buddy_alloc::Min_size);
      remaining -= take;
    }

  if (remaining)
    WARN("Kmem_alloc: cannot allocate sufficient kernel memory\n");
}

Mword Kmem_alloc::create_free_map(qk_kernel_info_t *kip, Mem_region_map *map, Mword alignment)
{
  using Qk::Kip::Mem_type;
  // Widened to 64 bits, so that a range ending at 0xffffffff gives end + 1 = 0x100000000 instead
  // of wrapping to 0, and the masks keep that upper bit.
  Unsigned64 const a = alignment;
  Mword conventional = 0;
  Qk::Kip::Mem_desc *d = kip->mem_descs();

  for (unsigned i = 0; i < kip->num_mem_descs(); ++i)
    {
      Unsigned64 start = d[i].l & ~0x3ffU;
      Unsigned64 end = d[i].h | 0x3ffU;
      if (d[i].type() == Mem_type::Undefined || start >= end)
        {
          d[i].l &= ~0xfU;
          continue;
        }
      if (d[i].is_virtual())
        continue;

      bool ok = true;
      switch (d[i].type())
        {
        case Mem_type::Conventional:
          {
            // Inward, so that only whole units count as free: with a = 0x100000, 0x60000400 to
            // 0x6ffffbff shrinks to 0x60100000 to 0x6fefffff.
            Unsigned64 s = (start + a - 1) & ~(a - 1);
            Unsigned64 e = (end + 1) & ~(a - 1);
            if (s < e)
              {
                ok = map->add(Mem_region{Address(s), Address(e - 1)});
                conventional += e - s;
              }
            break;
          }
        case Mem_type::Reserved:
        case Mem_type::Dedicated:
        case Mem_type::Shared:
        case Mem_type::Bootloader:
        case Mem_type::Arch:
          {
            // Outward, so that a unit reserved only in part is withheld whole: with a = 0x100000,
            // 0x60000400 to 0x600007ff removes 0x60000000 to 0x600fffff.
            Unsigned64 s = start & ~(a - 1);
            Unsigned64 e = (end + 1 + a - 1) & ~(a - 1);
            ok = map->sub(Mem_region{Address(s), Address(e - 1)});
            break;
          }
        default:
          break;
        }
      if (!ok)
        panic("Kmem_alloc::create_free_map(): memory map too small");
    }
  return conventional;
}

bool Kmem_alloc::map_heap(Address phy, unsigned long size)
{
  assert(cxx::get_lsb(phy, Config::SUPERPAGE_SHIFT) == 0);
  assert(cxx::get_lsb(size, Config::SUPERPAGE_SHIFT) == 0);

  // The size test comes first, so that a piece too big for the rest of the window is not passed to
  // add_pmem.
  if (size > _heap_end - _heap_next || !Mem_layout::add_pmem(phy, _heap_next, size))
    return false;

  for (unsigned long o = 0; o < size; o += Config::SUPERPAGE_SIZE)
    {
      Kmem::Section_pte pte = Kmem::section_pte(_heap_next + o);
      assert(!pte.is_valid());
      Kmem::set_section(_heap_next + o, (phy + o) | Kmem::Heap_section_attr);
    }
  _heap_next += size;
  return true;
}

void *Kmem_alloc::try_alloc(unsigned long sz)
{
  Spin_lock_guard<Unsigned8> g(_lock);
  return _buddy.alloc(sz);
}

void *Kmem_alloc::alloc(unsigned long sz)
{
  assert(sz >= 8);
  // No reaper can make a block larger than the largest order.
  if (sz > Buddy_alloc::Max_size)
    return nullptr;

  if (void *b = try_alloc(sz))
    return b;

  // _lock is not held here, since a reaper that hands blocks back through free takes it.
  for (Reaper *r = reapers.front(); r; r = r->next())
    r->callback(true);

  void *b = try_alloc(sz);
  if (!b)
    WARN("Out of memory requesting 0x%lx bytes!\n", sz);
  return b;
}

void Kmem_alloc::free(unsigned long sz, void *block)
{
  assert(sz >= 8);
  Spin_lock_guard<Unsigned8> g(_lock);
  _buddy.free(block, sz);
}

void Kmem_alloc::debug_info() const
{
  _buddy.dump();
  unsigned long used = Buddy_alloc::Pool_size - _buddy.avail();
  printf("Used %ldKB out of %dKB of Kmem\n", (long)((used + 1023) / 1024),
         int(Buddy_alloc::Pool_size / 1024));
}
