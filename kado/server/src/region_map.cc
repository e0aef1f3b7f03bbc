// Region maps: attach with address search, areas, detach with its
// outcomes, and the page-fault service.

#include "region_map.h"

#include "debug.h"
#include "exceptions.h"
#include "qk/err.h"

using namespace Qk;

namespace Kado {

namespace {

constexpr uint64_t Page_size = Dataspace::Page_size;

Dbg const rm_warn{ Dbg::Warn, "KADO", "rm" };

// In 64 bits, a size of 0xfffff001 rounds up to 0x100000000 instead of wrapping to 0.
[[nodiscard]] constexpr uint64_t page_up(uint64_t v) { return (v + Page_size - 1) & ~(Page_size - 1); }

// The last byte of [start, start + size), clamped to the address space.
[[nodiscard]] constexpr uint32_t last_of(uint32_t start, uint64_t size)
{
  // Size must not be 0, or the end would lie before the start. 0xfffff000 with size 0x2000 is
  // clamped to 0xffffffff.
  uint64_t e = uint64_t(start) + size - 1;
  return e > 0xffffffff ? 0xffffffff : uint32_t(e);
}

} // namespace

Region_map::Region_map(Malloc_container *alloc, User_space const &bounds,
                       Kip::Mem_desc const *descs, unsigned num_descs)
: _alloc(alloc), _bounds(bounds)
{
  for (unsigned i = 0; i < num_descs; ++i)
    {
      Kip::Mem_desc const &d = descs[i];
      if (d.type() != Kip::Mem_type::Reserved || !d.is_virtual())
        continue;
      // Widened to 1 KiB bounds: 0x1234 to 0x5678 becomes 0x1000 to 0x57ff.
      Rm_range r{ d.start() & ~0x3ffu, d.end() | 0x3ffu };
      // A descriptor that meets an area already entered is dropped whole, since areas must not
      // overlap.
      if (_areas.find(r))
        continue;
      (void)_areas.insert(new (_alloc) Rm_node(r, F_reserved));
    }
  // Page 0 becomes an area of its own unless one already starts below 0x1000, so neither a search
  // nor a plain attach places a region there.
  Rm_node const *first = _areas.lower_bound({ 0, 0 });
  if (!first || first->range.start >= Page_size)
    (void)_areas.insert(new (_alloc) Rm_node({ 0, 0xfff }, 0));
}

Region_map::~Region_map()
{
  clear_tree(_regions);
  clear_tree(_areas);
}

void Region_map::clear_tree(Rm_tree &tree)
{
  // The lower bound of address 0 is the lowest node left, so the loop ends with an empty tree.
  while (Rm_node *n = tree.lower_bound({ 0, 0 }))
    delete tree.remove(n->range);
}

bool Region_map::search(uint32_t hint, uint64_t size, unsigned align, uint32_t lo, uint32_t hi,
                        bool areas_block, uint32_t *found) const
{
  if (align < 12)
    align = 12;
  if (align > 32)
    return false;
  uint64_t const a = uint64_t(1) << align;
  auto align_up = [a](uint64_t v) { return (v + a - 1) & ~(a - 1); };
  // A hint outside [lo, hi) is ignored in favour of lo. With align 16, a hint of 0x12345000 starts
  // the search at 0x12350000. The candidate has 64 bits, so stepping past 4 GiB ends the loop
  // instead of wrapping.
  uint64_t c = (lo <= hint && hint < hi) ? align_up(hint) : align_up(lo);
  while (c == 0 || c + size - 1 <= hi)
    {
      Rm_range const r{ uint32_t(c), last_of(uint32_t(c), size) };
      Rm_node const *n = _regions.find(r);
      if (!n && areas_block)
        n = _areas.find(r);
      if (!n)
        {
          *found = uint32_t(c);
          return true;
        }
      // A range right behind the obstacle would end at its end + size; if that exceeds hi, no
      // later candidate fits either.
      if (uint64_t(n->range.end) + size > hi)
        return false;
      // The next aligned address after the obstacle: an end of 0x12fff with align 16 gives
      // 0x20000.
      c = (uint64_t(n->range.end) + a) & ~(a - 1);
    }
  return false;
}

int Region_map::attach(uint32_t *start, uint32_t size_in, uint32_t flags, uint64_t offset,
                       unsigned align, Dataspace *ds, unsigned ds_rights, uint32_t client_cap)
{
  uint64_t const size = page_up(size_in);
  uint32_t s = *start & ~uint32_t(Page_size - 1);

  // A reserved region has no dataspace, so these checks do not apply to it.
  if (!(flags & F_reserved))
    {
      if (flags & F_refused)
        return -QK_EINVAL;
      if (!ds)
        return -QK_ENOENT;
      unsigned const rights = flags & 0xff & ~F_cache;
      // Without bit 0 in the capability's rights the dataspace counts as read-only, whatever its
      // own flags say; a request for F_w then fails below.
      unsigned ds_flags = ds->flags();
      if (!(ds_rights & 1))
        ds_flags &= ~uint32_t(F_w);
      if (rights & ~ds_flags)
        return -QK_EPERM;
    }
  // Must come before the calls of last_of(), which subtracts 1 from the size.
  if (size == 0)
    return -QK_EINVAL;

  uint32_t limit;
  if (flags & F_in_area)
    {
      Rm_node const *area = _areas.find({ s, last_of(s, size) });
      if (!area || (area->h.flags & F_reserved))
        return -QK_EADDRNOTAVAIL;
      // Areas do not block this search, because the enclosing area itself would be the first
      // obstacle.
      limit = area->range.end;
      if ((flags & F_search)
          && !search(s, size, align, area->range.start, limit, false, &s))
        return -QK_EADDRNOTAVAIL;
    }
  else
    {
      limit = _bounds.upper;
      if (flags & F_search)
        {
          if (!search(s, size, align, _bounds.lower, limit, true, &s))
            return -QK_EADDRNOTAVAIL;
        }
      else if (_areas.find({ s, last_of(s, size) }))
        return -QK_EADDRNOTAVAIL;
    }

  // Fixed addresses meet the bounds only here. The sum is taken in 64 bits so that a range past 4
  // GiB cannot wrap and pass; the end below then fits without clamping.
  if (s < _bounds.lower || uint64_t(s) + size - 1 > limit)
    return -QK_EADDRNOTAVAIL;
  Rm_range const r{ s, uint32_t(uint64_t(s) + size - 1) };
  if (_regions.find(r))
    return -QK_EADDRNOTAVAIL;
  auto *n = new (_alloc) Rm_node(r, uint16_t(flags));
  n->h.offset = offset;
  n->h.client_cap = client_cap;
  // A reserved region keeps a null reference, which makes page_fault() refuse accesses to it.
  if (!(flags & F_reserved))
    n->h.ds.reset(ds);
  (void)_regions.insert(n);
  *start = s;
  return 0;
}

int Region_map::detach(uint32_t addr, uint32_t size, uint32_t flags, Rm_range *detached,
                       uint32_t *client_cap)
{
  if (size == 0)
    return -QK_EINVAL;
  // Regions stay whole pages.
  Rm_range const R{ addr & ~uint32_t(Page_size - 1),
                    last_of(addr & ~uint32_t(Page_size - 1),
                            page_up(uint64_t(addr & (Page_size - 1)) + size)) };
  // Address 0x1800 with size 0x1000 has become [0x1000, 0x2fff] by now. One call handles one
  // region, even if the range meets several.
  Rm_node *n = _regions.find(R);
  if (!n)
    return -QK_ENOENT;

  // A copy, because the node is deleted or changed before the last use of the old bounds.
  Rm_range const old = n->range;
  // For a region [0x1000, 0x4fff], the range [0x2000, 0x2fff] lies inside, [0x3000, 0x8fff] cuts
  // the tail and [0x0, 0x1fff] cuts the head. Detach_whole takes the region however little of it
  // is hit.
  bool const whole = (flags & Detach_whole) || (R.start <= old.start && R.end >= old.end);
  bool const inside = !whole && R.start > old.start && R.end < old.end;
  bool const tail = !whole && !inside && R.start > old.start;
  Rm_range const gone = whole ? old
                        : inside ? R
                        : tail ? Rm_range{ R.start, old.end }
                        : Rm_range{ old.start, R.end };

  // The part behind a split needs a node of its own before anything changes.
  Rm_node *back = nullptr;
  if (inside)
    {
      back = new (_alloc) Rm_node({ R.end + 1, old.end }, n->h.flags);
      // Keeps addresses and contents together: with a region from 0x1000 and a cut ending at
      // 0x2fff, the back part starts 0x2000 further into the dataspace.
      back->h.offset = n->h.offset + (R.end + 1 - old.start);
      back->h.client_cap = n->h.client_cap;
      back->h.ds.reset(n->h.ds.get());
    }

  // Clearing needs the node's offset, so it precedes the changes below. Its result is ignored: a
  // failed clear does not stop the detach.
  if ((n->h.flags & F_clear) && (n->h.flags & F_w) && !(flags & Detach_keep))
    if (Dataspace *ds = n->h.ds.get())
      (void)ds->clear(n->h.offset + (gone.start - old.start), uint64_t(gone.end) - gone.start + 1);

  *detached = gone;
  *client_cap = n->h.client_cap;
  int outcome;
  if (whole)
    {
      delete _regions.remove(old);
      outcome = Detached;
    }
  else if (inside)
    {
      // The front part must shrink before the back part is inserted, or the two would overlap in
      // the tree.
      n->range.end = R.start - 1;
      (void)_regions.insert(back);
      // A range strictly inside one region cannot meet another, so there is no need to look for
      // more.
      return Split;
    }
  else if (tail)
    {
      n->range.end = R.start - 1;
      outcome = Shrunk;
    }
  else
    {
      // The offset advances by the length of the cut head, so the remaining addresses still show
      // the same bytes.
      n->h.offset += R.end + 1 - old.start;
      n->range.start = R.end + 1;
      outcome = Shrunk;
    }
  // Tells the caller to repeat the call, as another region still lies in the range.
  if (_regions.find(R))
    outcome |= Detach_again;
  return outcome;
}

int Region_map::reserve_area(uint32_t *start, uint32_t size_in, uint32_t flags, unsigned align)
{
  uint64_t const size = page_up(size_in);
  if (size == 0)
    return -QK_EINVAL;
  uint32_t s = *start & ~uint32_t(Page_size - 1);
  if (flags & F_search)
    {
      // The search avoids regions as well as areas, while a fixed address is checked only against
      // other areas below.
      if (!search(s, size, align, _bounds.lower, _bounds.upper, true, &s))
        return -QK_EADDRNOTAVAIL;
    }
  else if (s < _bounds.lower || uint64_t(s) + size - 1 > _bounds.upper)
    return -QK_EADDRNOTAVAIL;
  Rm_range const r{ s, uint32_t(uint64_t(s) + size - 1) };
  if (_areas.find(r))
    return -QK_EADDRNOTAVAIL;
  (void)_areas.insert(new (_alloc) Rm_node(r, uint16_t(flags)));
  *start = s;
  return 0;
}

int Region_map::free_area(uint32_t addr)
{
  // Any address inside the area names it. Regions live in their own tree and stay attached.
  Rm_node *n = _areas.remove({ addr, addr });
  if (!n)
    return -QK_ENOENT;
  delete n;
  return 0;
}

int Region_map::map(Rm_node const &r, uint32_t fault, bool write, Map_item *item)
{
  Dataspace *ds = r.h.ds.get();
  if (!ds)
    return -QK_EADDRNOTAVAIL;
  // The page's distance from the region start: a fault at 0x5234 in a region from 0x4000 gives
  // 0x1000.
  uint32_t const d = (fault - r.range.start) & ~uint32_t(Page_size - 1);
  unsigned flags = r.h.flags;
  // A read fault asks the dataspace for a mapping without write access, even in a writable region.
  if (!write)
    flags &= ~unsigned(F_w);
  Dataspace::Fpage_at f;
  if (ds->map_fpage(r.h.offset + d, flags, fault, r.range.start, r.range.end, &f) < 0)
    return -QK_EADDRNOTAVAIL;
  // The address leaves the low ten bits free for the item type and the caching attributes, which
  // come from bits 4 and 5 of the region flags.
  item->base = Dataspace::item_attribs((r.h.flags >> 4) & 3) | ((r.range.start + d) & ~0x3ffu)
               | QK_ITEM_TYPE_MAP;
  item->fp = f.fp;
  return 0;
}

long Region_map::page_fault(Request &r)
{
  uint32_t const pfa = r.word();
  uint32_t const pc = r.word();
  server.printf("page fault: %lx pc=%lx\n", static_cast<unsigned long>(pfa),
                static_cast<unsigned long>(pc));
  // The low three bits describe the access: 0x5232 is a write at 0x5230.
  uint32_t const addr = pfa & ~7u;
  bool const write = pfa & 2;
  bool const exec = pfa & 4;
  auto const a = static_cast<unsigned long>(addr);
  auto const p = static_cast<unsigned long>(pc);

  Rm_node const *n = find(addr);
  // A reserved region, or one whose dataspace has been destroyed, is treated like an unmapped
  // address.
  if (!n || !n->h.ds.get())
    {
      rm_warn.printf("unhandled %s page fault at 0x%lx pc=0x%lx\n",
                     write ? "write" : exec ? "instruction" : "read", a, p);
      return -QK_ENOMEM;
    }
  if (write && !(n->h.flags & F_w))
    {
      rm_warn.printf("write page fault in readonly region at 0x%lx pc=0x%lx\n", a, p);
      return -QK_EACCESS;
    }
  if (exec && !(n->h.flags & F_x))
    {
      rm_warn.printf("instruction page fault in non-exec region at 0x%lx pc=0x%lx\n", a, p);
      return -QK_EACCESS;
    }
  Map_item item;
  if (int e = map(*n, addr, write, &item))
    {
      rm_warn.printf("mapping for page fault failed with error %d at 0x%lx pc=0x%lx\n", e, a, p);
      // The precise error only reaches the log; the faulting side gets -QK_ENOMEM.
      return -QK_ENOMEM;
    }
  r.reply_item(item.base, item.fp.raw);
  return 0;
}

long Region_map::list(Request &r, Rm_tree const &tree)
{
  // At most Max_list start and end pairs fit one reply and the count is the result; a caller
  // continues with the last end + 1.
  uint32_t const from = r.word();
  unsigned n = 0;
  for (Rm_node const *x = tree.lower_bound({ from, from }); x && n < Max_list;)
    {
      r.reply_word(x->range.start);
      r.reply_word(x->range.end);
      ++n;
      // The next address would wrap to 0 and start the list again.
      if (x->range.end == 0xffffffff)
        break;
      uint32_t const next = x->range.end + 1;
      x = tree.lower_bound({ next, next });
    }
  return n;
}

long Region_map::op_dispatch(Request &r)
{
  // Faults are told apart by protocol, since their messages carry no operation word.
  if (r.protocol() == Qk::pager_type.protocol)
    return page_fault(r);
  if (r.protocol() == Qk::io_pager_type.protocol)
    {
      uint32_t const fp = r.word();
      uint32_t const pc = r.words_left() ? r.word() : 0;
      // I/O port faults are only logged and refused: the port starts at bit 12, and the size is a
      // power of two from bit 6 on.
      rm_warn.printf("IO-port-fault: port=0x%lx size=%d pc=0x%lx\n",
                     static_cast<unsigned long>(fp >> 12), 1 << ((fp >> 6) & 0x3f),
                     static_cast<unsigned long>(pc));
      return -QK_ENOMEM;
    }

  switch (r.word())
    {
    case Op_attach:
      {
        // The words are read in message order, so these reads must not be rearranged; the client
        // capability at the end is optional.
        uint32_t start = r.word();
        uint32_t const size = r.word();
        uint32_t const flags = r.word();
        uint64_t const offset = r.dword();
        unsigned const align = r.word() & 0xff;
        uint32_t const client_cap = r.words_left() ? r.word() : 0;
        Dataspace *ds = nullptr;
        unsigned ds_rights = 0;
        if (r.items())
          {
            uint32_t const item[2] = { r.item_word(0, 0), r.item_word(0, 1) };
            ds = Dataspace::from_item(item);
            // The item's low two bits are the rights that attach() checks. Without an item ds
            // stays null, which only a reserved region accepts.
            ds_rights = item[1] & 3;
          }
        int e = attach(&start, size, flags, offset, align, ds, ds_rights, client_cap);
        if (e < 0)
          return e;
        r.reply_word(start);
        return 0;
      }
    case Op_detach:
      {
        uint32_t const addr = r.word();
        uint32_t const size = r.word();
        uint32_t const flags = r.word();
        Rm_range d;
        uint32_t cap;
        int outcome = detach(addr, size, flags, &d, &cap);
        if (outcome < 0)
          return outcome;
        r.reply_word(d.start);
        r.reply_word(d.end - d.start + 1);
        r.reply_word(cap);
        // The outcome travels as the result, so the client sees Detach_again beside the range it
        // got back.
        return outcome;
      }
    case Op_refused:
      (void)r.word();
      (void)r.word();
      return -QK_EPERM;
    case Op_reserve_area:
      {
        uint32_t start = r.word();
        uint32_t const size = r.word();
        uint32_t const flags = r.word();
        unsigned const align = r.word() & 0xff;
        int e = reserve_area(&start, size, flags, align);
        if (e < 0)
          return e;
        r.reply_word(start);
        return 0;
      }
    case Op_free_area:
      return free_area(r.word());
    case Op_list_regions:
      return list(r, _regions);
    case Op_list_areas:
      return list(r, _areas);
    default:
      return -QK_ENOSYS;
    }
}

} // namespace Kado
