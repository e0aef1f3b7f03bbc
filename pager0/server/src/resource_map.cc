/*
 * Searches and changes the tree by address overlap; owner and rights play no part in a lookup. The
 * nodes belong to the slab, so it must outlive the map.
 */
#include "resource_map.h"

#include "iostream.h"

Resource_map::~Resource_map()
{
  _tree.clear([this](Map_node *n) { _slab.free(n); });
}

Map_node *Resource_map::find(Map_region const &range, bool allow_partial) const
{
  if (range.empty())
    return nullptr;
  // Regions never overlap, so a range held by one region overlaps no other, and a single lookup
  // settles it.
  Map_node *n = _tree.find(range);
  if (n && (allow_partial || n->region.contains(range)))
    return n;
  return nullptr;
}

Map_node *Resource_map::find_page(uint32_t addr) const
{
  uint32_t const page = addr & ~(Map_region::Page_size - 1);
  return find(Map_region(page, page + Map_region::Page_size - 1, 0, 0));
}

bool Resource_map::insert(Map_node *n)
{
  // The empty check comes first, since an empty region has no proper place in the order.
  return !n->region.empty() && !_tree.insert(n);
}

bool Resource_map::remove(Map_node *n)
{
  // The one node that overlaps n's range must be n itself.
  if (_tree.find(n->region) != n)
    return false;
  (void)_tree.remove(n->region);
  return true;
}

void Resource_map::dump() const
{
  (void)_tree.first([](Map_node const *n) {
    n->region.print(Qk::cout);
    Qk::cout << "\n";
    // Returning false keeps the walk going to the last node.
    return false;
  });
}

void dump_resource_maps(Resource_map const &ram, Resource_map const &iomem)
{
  Qk::cout << "PAGER0: Dump of all resource maps\n"
           << "RAM:------------------------\n";
  ram.dump();
  Qk::cout << "IOMEM:----------------------\n";
  iomem.dump();
}
