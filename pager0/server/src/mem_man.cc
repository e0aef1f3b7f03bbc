/*
 * Changes the region maps while keeping their regions free of overlap. The allocating calls find
 * the region that holds the wanted range and pass it to alloc_from, which cuts the range out and
 * puts it back through add under its new owner. A change may need a node, and new_node may then
 * call morecore, which itself takes a page out of the RAM map. Code that holds a region across
 * new_node must therefore expect it to have shrunk.
 */
#include "mem_man.h"

#include <new>

#include "iostream.h"
#include "kernel_calls.h"
#include "qk/pager0_proto.h"

namespace {

// Where removing a node can find the map broken (for the stop text).
enum Bug_line : unsigned
{
  Left_merge = 53,
  Right_merge = 73,
  Absorb = 117,
  Cut_container = 149,
  Cut_reserved = 273,
};

constexpr uint32_t Page = Map_region::Page_size;

}

Map_node *Mem_man::new_node()
{
  void *p = _slab.alloc();
  if (!p && morecore())
    p = _slab.alloc();
  if (!p)
    {
      Qk::cout << "PAGER0: Out of memory\n";
      return nullptr;
    }
  return new (p) Map_node{};
}

void Mem_man::remove(Resource_map &map, Map_node *n, unsigned line)
{
  if (map.remove(n))
    return;
  Qk::cout << "err=" << -2 << " dump:\n";
  map.dump();
  assertion_failed("pager0/server/src/mem_man", line, "!\"BUG\"");
}

bool Mem_man::add(Resource_map &map, Map_region r)
{
  if (r.empty())
    return true;
  // Checked before any merge, so that a refused region leaves the map as
  // it was.
  if (map.find(r, true))
    return false;

  // Page 0 has no page below it; the subtraction would wrap to the top of the address space.
  if (r.start_page() != 0)
    if (Map_node *l = map.find_page(r.start_page() - Page); l && l->region.same_kind(r))
      {
        remove(map, l, Left_merge);
        // The node has left the tree but is not yet freed, so its region can still be read.
        r.set_start(l->region.start_page());
        free_node(l);
      }
  if (r.end != ~0u)
    if (Map_node *n = map.find_page(r.end + 1); n && n->region.same_kind(r))
      {
        remove(map, n, Right_merge);
        r.end = n->region.end;
        free_node(n);
      }
  // The root pager's own memory stays out of the map, so no later search can hand it out, and it
  // costs no node.
  if (r.owner() == Qk::Pager0::Owner_pager0)
    return true;

  Map_node *n = new_node();
  if (!n)
    return false;
  n->region = r;
  if (map.insert(n))
    return true;
  free_node(n);
  return false;
}

bool Mem_man::add_free(Resource_map &map, Map_region r)
{
  if (r.empty())
    return true;
  // Each pass widens r over the region it removes. With r 0x3000 to 0x5fff and a region 0x1000 to
  // 0x3fff, r becomes 0x1000 to 0x5fff.
  while (Map_node *n = map.find(r, true))
    {
      if (n->region.start_page() < r.start_page())
        r.set_start(n->region.start_page());
      if (n->region.end > r.end)
        r.end = n->region.end;
      remove(map, n, Absorb);
      free_node(n);
    }
  return add(map, r);
}

bool Mem_man::alloc_from(Resource_map &map, Map_node *c, Map_region r)
{
  if (r.empty())
    return false;
  unsigned const owner = c->region.owner();
  if (owner != Qk::Pager0::Owner_free && owner != r.owner())
    return false;
  // A repeated request, such as a second fault on the same page, succeeds here without a change.
  if (c->region.same_kind(r))
    return true;

  // A cut would leave nothing of c, so its node goes and add enters the range anew, merged where
  // it can be.
  if (c->region.start_page() == r.start_page() && c->region.end == r.end)
    {
      Map_region const old = c->region;
      remove(map, c, Cut_container);
      free_node(c);
      if (add(map, r))
        return true;
      // The node just freed takes the container back.
      (void)add(map, old);
      return false;
    }

  Map_region old;
  Map_node *tail;
  if (!cut(map, c, r, &old, &tail))
    return false;
  if (add(map, r))
    return true;

  // The tail must leave the tree before c gets its old range back, which covers the tail's
  // addresses.
  if (tail)
    {
      remove(map, tail, Cut_container);
      free_node(tail);
    }
  c->region = old;
  return false;
}

// Cutting 0x3000 to 0x4fff out of 0x1000 to 0x8fff leaves 0x1000 to 0x2fff in n and puts 0x5000 to
// 0x8fff in the tail. Shrinking n in place keeps the tree's order, since n passes no neighbour.
bool Mem_man::cut(Resource_map &map, Map_node *n, Map_region const &r, Map_region *old,
                  Map_node **tail)
{
  *tail = nullptr;
  bool const before = n->region.start_page() < r.start_page();
  if (before && r.end < n->region.end)
    {
      // Taken first: morecore may take n's last page, but never all of it
      // (it spans at least three pages).
      if (!(*tail = new_node()))
        return false;
      // If morecore took the only page behind r, there is nothing left for a tail to hold.
      if (r.end >= n->region.end)
        {
          free_node(*tail);
          *tail = nullptr;
        }
    }

  *old = n->region;
  if (before)
    n->region.end = r.start_page() - 1;
  else
    n->region.set_start(r.end + 1);
  if (!*tail)
    return true;
  (*tail)->region = Map_region(r.end + 1, old->end, old->owner(), old->rights);
  if (map.insert(*tail))
    return true;
  free_node(*tail);
  *tail = nullptr;
  n->region = *old;
  return false;
}

uint32_t Mem_man::alloc(Resource_map &map, Map_region r)
{
  Map_node *c = map.find(r);
  if (!c || !alloc_from(map, c, r))
    return Failed;
  return r.start_page();
}

bool Mem_man::alloc_page_fault(Resource_map &map, Map_region r, unsigned *granted)
{
  Map_node *c = map.find(r);
  if (!c || (r.rights & ~c->region.rights))
    return false;
  // Copied first, because alloc_from may free c.
  unsigned const rights = c->region.rights;
  if (!alloc_from(map, c, Map_region(r.start_page(), r.end, r.owner(), rights)))
    return false;
  *granted = rights;
  return true;
}

uint32_t Mem_man::alloc_first(Resource_map &map, uint32_t size, unsigned owner)
{
  // For a size that is a power of two, this rounds the start up to a multiple of it. With size
  // 0x4000, a region 0x5000 to 0xbfff gives block 0x8000, whose last address 0xbfff just fits. The
  // 64-bit sums cannot wrap near 4 GiB.
  uint64_t const mask = static_cast<uint64_t>(size) - 1;
  auto block_in = [mask](Map_region const &f) {
    return (static_cast<uint64_t>(f.start_page()) + mask) & ~mask;
  };
  Map_node *f = map.tree().first([&](Map_node const *n) {
    return n->region.owner() == Qk::Pager0::Owner_free
           && block_in(n->region) + mask <= n->region.end;
  });
  if (!f)
    return Failed;
  uint32_t const block = static_cast<uint32_t>(block_in(f->region));
  if (!alloc_from(map, f, Map_region(block, block + (size - 1), owner, Map_region::Rwx)))
    return Failed;
  return block;
}

bool Mem_man::reserve(Resource_map &map, Map_region r)
{
  if (r.empty())
    return true;
  while (Map_node *n = map.find(r, true))
    {
      unsigned const owner = n->region.owner();
      if (owner != Qk::Pager0::Owner_free && owner != r.owner())
        return false;

      // Regions wholly inside r go; others lose only the part they share with r. Either way the
      // next search cannot find the same overlap again.
      if (r.contains(n->region))
        {
          remove(map, n, Cut_reserved);
          free_node(n);
          continue;
        }
      Map_region old;
      Map_node *tail;
      if (!cut(map, n, r, &old, &tail))
        return false;
    }
  return add(map, r);
}

bool Mem_man::morecore()
{
  Map_node *f = _ram.tree().first(
    [](Map_node const *n) {
      return n->region.owner() == Qk::Pager0::Owner_free
             && ((static_cast<uint64_t>(n->region.end) + 1) & ~uint64_t(Page - 1))
                  >= static_cast<uint64_t>(n->region.start_page()) + Page;
    },
    true);
  if (!f)
    {
      Qk::cout << "PAGER0: morecore did not find more free memory\n";
      return false;
    }

  // A region 0x1000 to 0x4fff gives page 0x4000. In 64 bits, an end of 0xffffffff gives 0xfffff000
  // instead of wrapping.
  uint32_t const page = static_cast<uint32_t>(
    ((static_cast<uint64_t>(f->region.end) + 1) & ~uint64_t(Page - 1)) - Page);
  Map_region const taken(page, page + Page - 1, Qk::Pager0::Owner_pager0, f->region.rights);
  if (!alloc_from(_ram, f, taken))
    return false;
  // The pool writes its block header into the page, so the page has to be out of the map by now.
  _pool.add(reinterpret_cast<void *>(page), Page);
  Qk::cout << "PAGER0: morecore: total=" << _pool.total() / 1024 << "kB avail="
           << _pool.available() / 1024 << "kB: added ";
  taken.print(Qk::cout);
  Qk::cout << "\n";
  return true;
}
