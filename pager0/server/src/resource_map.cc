#include "resource_map.h"

#include "iostream.h"

Resource_map::~Resource_map()
{
  _tree.clear([this](Map_node *n) { _slab.free(n); });
}

Map_node *Resource_map::find(Map_region const &range, bool allow_partial) const
{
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

void Resource_map::dump() const
{
  (void)_tree.first([](Map_node const *n) {
    n->region.print(Qk::cout);
    Qk::cout << "\n";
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
