#pragma once
// A region map: which ranges of one kind of physical memory are free and
// which belong to whom, as a tree of non-overlapping regions.

#include "avl_tree.h"
#include "map_region.h"
#include "node_slab.h"

struct Map_node : cxx::Avl_node
{
  Map_region region;
};
static_assert(sizeof(void *) != 4 || sizeof(Map_node) == 24);

// Ordered by address; a range compares equal to every node it overlaps.
struct Map_order
{
  static int compare(Map_region const &r, Map_node const &n)
  { return r.before(n.region) ? -1 : (n.region.before(r) ? 1 : 0); }
  static Map_region const &key(Map_node const &n) { return n.region; }
};

using Map_tree = cxx::Avl_tree<Map_node, Map_region, Map_order>;

class Resource_map
{
public:
  explicit Resource_map(Node_slab &slab) : _slab(slab) {}
  ~Resource_map();
  Resource_map(Resource_map const &) = delete;
  Resource_map &operator=(Resource_map const &) = delete;

  // The region that overlaps the range, when it holds all of it or, with
  // allow_partial, any of it; an empty range finds nothing.
  [[nodiscard]] Map_node *find(Map_region const &range, bool allow_partial = false) const;
  // The region that holds the whole page at addr.
  [[nodiscard]] Map_node *find_page(uint32_t addr) const;

  // False when n overlaps a region of the map (or holds nothing).
  [[nodiscard]] bool insert(Map_node *n);
  // False when n is not in the map.
  [[nodiscard]] bool remove(Map_node *n);

  // Every region in ascending order, one a line.
  void dump() const;

  [[nodiscard]] Map_tree const &tree() const { return _tree; }

private:
  Node_slab &_slab;
  Map_tree _tree;
};

// Both maps, with their headings.
void dump_resource_maps(Resource_map const &ram, Resource_map const &iomem);
