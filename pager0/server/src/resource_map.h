#pragma once
// A region map: which ranges of one kind of physical memory are free and
// which belong to whom, as a tree of non-overlapping regions.

#include "avl_tree.h"
#include "node_slab.h"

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

  // Every region in ascending order, one a line.
  void dump() const;

  [[nodiscard]] Avl_tree &tree() { return _tree; }
  [[nodiscard]] Avl_tree const &tree() const { return _tree; }

private:
  Node_slab &_slab;
  Avl_tree _tree;
};

// Both maps, with their headings.
void dump_resource_maps(Resource_map const &ram, Resource_map const &iomem);
