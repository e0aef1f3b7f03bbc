// Address spaces on ARMv7-A short-descriptor page tables.

#include "mem_space.h"

#include <string.h>

#include "arm/pagetable.h"
#include "bits.h"
#include "config.h"
#include "init_prio.h"
#include "kmem_alloc.h"
#include "mem_layout.h"
#include "mmu.h"
#include "panic.h"
#include "proc.h"
#include "ram_quota.h"

using Pagetable::Kind;
using Pagetable::Pte;

DEFINE_PER_CPU Per_cpu<Mem_space *> Mem_space::current_spaces;
Page_sizes Mem_space::_page_sizes;
Mem_space *Mem_space::_kernel_space;

namespace {

void register_mem_space()
{
  Mem_space::current_spaces.init();
}

[[nodiscard]] Mword *table_of(Mword dir_entry)
{
  // The entry holds a physical address, but the kernel reads the table through a pmem window, so
  // the table must lie in one.
  return reinterpret_cast<Mword *>(Mem_layout::phys_to_pmem(Pagetable::table_phys(dir_entry)));
}

// Where the translation of a virtual page lies: its leaf entry, or the
// size of the hole around it.
struct Leaf
{
  // Null for a hole. Only then does hole carry a size: 20 for an empty directory entry, 12 for an
  // empty table entry.
  Mword *entry;
  Kind kind;
  Page_order hole;
};

[[nodiscard]] Leaf find(Mword *dir, Page_number vpn)
{
  // One directory entry covers 256 pages, or 1 MiB. Page 0x12345 selects dir[0x123], then entry
  // 0x45 of its table; for a large page that steps back to 0x40, the first of the 16 copies.
  Mword *d = &dir[vpn >> 8];
  Kind k = Pagetable::dir_kind(*d);
  if (k == Kind::Invalid)
    return { nullptr, k, Config::SUPERPAGE_SHIFT };
  if (k == Kind::Section)
    return { d, k, 0 };
  Mword *e = &table_of(*d)[vpn & 0xff];
  k = Pagetable::table_kind(*e);
  if (k == Kind::Invalid)
    return { nullptr, k, Config::PAGE_SHIFT };
  // A large page repeats its descriptor in 16 aligned entries.
  if (k == Kind::Large)
    e -= vpn & 0xf;
  return { e, k, 0 };
}

} // namespace

PER_CPU_REGISTRATION(register_mem_space);

void Page_sizes::init_page_sizes()
{
  add_page_size(Config::PAGE_SHIFT);
  add_page_size(Config::SUPERPAGE_SHIFT);
}

void Page_sizes::add_global_page_size(Page_order order)
{
  assert(!_glbl_page_sizes_finished);
  unsigned i = 0;
  for (; i < _num_glbl_page_sizes; ++i)
    {
      if (_glbl_page_sizes[i] == order)
        return;
      // The list is kept in descending order, so the new size goes in front of the first smaller
      // one.
      if (_glbl_page_sizes[i] < order)
        break;
    }
  assert(_num_glbl_page_sizes + 1 < Max_num_global_page_sizes);
  for (unsigned j = _num_glbl_page_sizes; j > i; --j)
    _glbl_page_sizes[j] = _glbl_page_sizes[j - 1];
  _glbl_page_sizes[i] = order;
  // After the shift this slot holds the smallest size, so an order of at most 12 has to be
  // registered first: 12 gives {12}, then 20 gives {20, 12}.
  assert(_glbl_page_sizes[_num_glbl_page_sizes] <= Page_order(Config::PAGE_SHIFT));
  ++_num_glbl_page_sizes;
}

void Page_sizes::add_page_size(Page_order order)
{
  add_global_page_size(order);
  // Stops at the first entry that is already as large. With 12 and 20 registered, adding 16
  // changes orders 16 to 19 and leaves 20 upward alone.
  for (Page_order i = order; i < Num_orders && _page_order_table[i] < order; ++i)
    _page_order_table[i] = order;
}

Page_order const *Mem_space::global_page_sizes(unsigned *count, bool finalize)
{
  // Once closed, a further add_global_page_size fails its assertion.
  if (finalize)
    _page_sizes.finish();
  *count = _page_sizes.count();
  return _page_sizes.sizes();
}

void Mem_space::make_current(unsigned cpu, Mword online_cpus, Asid_alloc &asids)
{
  Mword hw = 0;
  if (this != _kernel_space)
    {
      // This may give the space a new ASID, so it must run before asid() is read below. The
      // invalidation it asks for comes before the switch, so the space never runs on stale
      // translations tagged with that ASID.
      if (asids.get(&_asid, cpu, online_cpus))
        Mmu::tlb_inv_all();
      hw = Asid_alloc::hw_asid(asid());
    }
  Mmu::switch_space(Mword(_dir_phys) | Mmu::Ttbr_attr, hw);
  current_spaces.cpu(cpu) = this;
}

void Mem_space::flush_asid() const
{
  // A task's space that has not yet been given an ASID has no translations cached under one.
  Asid a = asid();
  if (a != Asid_alloc::Invalid)
    Mmu::tlb_inv_asid(Asid_alloc::hw_asid(a));
}

Mem_space::Mem_space(Ram_quota *q, Mword *dir) : _quota(q), _dir(dir)
{
  // The walk uses _dir, which the initializer list has already set. The directory must therefore
  // map its own address, or _dir_phys becomes Invalid_address.
  _dir_phys = Mem_space::virt_to_phys(reinterpret_cast<Virt_addr>(dir));
  current_spaces.cpu(0) = this;
}

bool Mem_space::initialize()
{
  assert(_kernel_space);
  // Charged before allocating, so a failed allocation only has to refund.
  if (!_quota->alloc(Pagetable::Dir_size))
    return false;
  auto *dir = static_cast<Mword *>(Kmem_alloc::allocator()->alloc(Pagetable::Dir_size));
  if (!dir)
    {
      _quota->free(Pagetable::Dir_size);
      return false;
    }

  constexpr unsigned User = Pagetable::User_dir_entries;
  memset(dir, 0, User * sizeof(Mword));
  // The kernel half is copied by value: a first-level entry written later to the kernel's
  // directory does not appear here by itself.
  memcpy(dir + User, _kernel_space->_dir + User,
         (Pagetable::Dir_entries - User) * sizeof(Mword));
  // The entries must be visible to the table walk before this directory is ever switched to.
  Proc::dsb();
  _dir = dir;
  _dir_phys = Mem_layout::pmem_to_phys(reinterpret_cast<Address>(dir));
  return true;
}

Mem_space::~Mem_space()
{
  // A space whose initialize failed or never ran owns nothing.
  if (!_dir)
    return;
  Kmem_alloc *k = Kmem_alloc::allocator();
  // Only the user half is visited, because tables behind the copied kernel entries are not this
  // space's to free. The directory goes last, since the loop still reads it.
  for (unsigned i = 0; i < Pagetable::User_dir_entries; ++i)
    if (Pagetable::dir_kind(_dir[i]) == Kind::Table)
      {
        k->free(Pagetable::Table_size, table_of(_dir[i]));
        _quota->free(Pagetable::Table_size);
      }
  k->free(Pagetable::Dir_size, _dir);
  _quota->free(Pagetable::Dir_size);
}

Phys_addr Mem_space::virt_to_phys(Virt_addr va) const
{
  Phys_addr frame;
  Page_order order;
  if (!lookup_mapping(to_vpn(va), &frame, &order))
    return Invalid_address;
  // The offset depends on the page size found: va 0x12345678 in a section at 0x80000000 keeps its
  // low 20 bits and gives 0x80045678.
  return frame | cxx::get_lsb(va, order);
}

Page_number Mem_space::map_max_address() const
{
  return Map_max;
}

bool Mem_space::lookup_for_map(Page_number vpn, Phys_addr *phys, Page_order *order,
                               Page::Attr *attr) const
{
  return lookup_mapping(vpn, phys, order, attr);
}

bool Mem_space::is_pager0_space() const
{
  return false;
}

bool Mem_space::lookup_mapping(Page_number vpn, Phys_addr *phys, Page_order *order,
                               Page::Attr *attr) const
{
  Leaf l = find(_dir, vpn);
  if (!l.entry)
    {
      if (order)
        *order = l.hole;
      return false;
    }
  Pte p(l.kind, *l.entry);
  if (phys)
    *phys = p.frame();
  if (order)
    *order = p.order();
  if (attr)
    *attr = p.attr();
  return true;
}

bool Mem_space::alloc_table(Mword *dir_entry)
{
  // Without a quota no table can be added, so such a space takes small pages only where a table
  // already exists.
  if (!_quota || !_quota->alloc(Pagetable::Table_size))
    return false;
  void *t = Kmem_alloc::allocator()->alloc(Pagetable::Table_size);
  if (!t)
    {
      _quota->free(Pagetable::Table_size);
      return false;
    }
  memset(t, 0, Pagetable::Table_size);
  // The table is clear before a walk can reach it.
  Proc::dsb();
  *dir_entry = Pagetable::table_entry(Mem_layout::pmem_to_phys(reinterpret_cast<Address>(t)));
  return true;
}

Mem_space::Insert_result
Mem_space::insert_mapping(Phys_addr phys, Page_number vpn, Page_order order, Page::Attr attr)
{
  if (order < Config::PAGE_SHIFT)
    return Insert_result::No_memory;

  Virt_addr virt = to_virt(vpn);
  Page_order size = order;
  assert(cxx::is_zero(cxx::get_lsb(Phys_addr(phys), size)));
  assert(cxx::is_zero(cxx::get_lsb(Virt_addr(virt), size)));

  Mword *d = &_dir[vpn >> 8];
  Mword *e = d;
  Kind want = Kind::Section;
  Kind have = Pagetable::dir_kind(*d);
  if (order < Config::SUPERPAGE_SHIFT)
    {
      if (have == Kind::Section)
        return Insert_result::Exists;
      // On failure the directory entry is still empty, so there is nothing to undo.
      if (have == Kind::Invalid && !alloc_table(d))
        return Insert_result::No_memory;
      e = &table_of(*d)[vpn & 0xff];
      want = Kind::Small;
      have = Pagetable::table_kind(*e);
    }

  if (have == Kind::Invalid)
    {
      *e = Pte::make(want, phys, attr).raw();
      Proc::dsb();
      // No TLB invalidation is needed here, because ARMv7 does not cache invalid entries.
      return Insert_result::Inserted;
    }

  // For a section, a directory entry that points to a table is in the way even if that table is
  // empty.
  if (have != want)
    return Insert_result::Exists;
  Pte old(have, *e);
  if (old.frame() != phys)
    return Insert_result::Exists;

  Page::Attr const was = old.attr();
  // Rights only grow here: mapping a page read-only over a writable mapping of the same frame
  // leaves it writable. Rights are taken away by delete_mapping.
  attr.rights |= was.rights;
  Pte now = Pte::make(want, phys, attr);
  if (now.raw() == old.raw())
    return Insert_result::Unchanged;

  // No CPU may hold both the old and the new memory type or global bit.
  if (now.attr().global != was.global || now.attr().type != was.type)
    {
      *e = 0;
      // The cleared entry must be visible before the flush, or a table walk could load the old
      // translation again afterwards.
      Proc::dsb();
      flush_asid();
    }
  *e = now.raw();
  Proc::dsb();
  flush_asid();
  return Insert_result::Upgraded;
}

Mword Mem_space::delete_mapping(Page_number vpn, Page_order order, unsigned rights)
{
  Virt_addr virt = to_virt(vpn);
  Page_order size = order;
  assert(cxx::is_zero(cxx::get_lsb(Virt_addr(virt), size)));

  // The size affected is that of the mapping found; order serves only the alignment check. Naming
  // one page inside a section changes the whole 1 MiB.
  Leaf l = find(_dir, vpn);
  if (!l.entry)
    return 0;

  // The 16 descriptors of a large page must stay identical, since a walk may read whichever one
  // matches the address.
  unsigned copies = l.kind == Kind::Large ? 16 : 1;
  // Taking R clears the entry whatever other rights are named.
  Mword raw = (rights & Page::R) ? 0 : Pte(l.kind, *l.entry).downgraded(rights).raw();
  if (raw != *l.entry)
    {
      for (unsigned i = 0; i < copies; ++i)
        l.entry[i] = raw;
      Proc::dsb();
    }
  // Done even when the entry already had the requested form.
  flush_asid();
  return 0;
}
