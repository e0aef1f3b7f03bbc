#pragma once
// The operations on the region maps: find, add, free, assign and reserve
// ranges, splitting and merging regions so that each map holds maximal runs
// of equal owner and rights. Nodes come from the node slab; when it runs
// dry, morecore moves one more RAM page into the pool.

#include <stdint.h>

#include "memory_pool.h"
#include "node_slab.h"
#include "resource_map.h"

class Mem_man
{
public:
  static constexpr uint32_t Failed = ~0u;

  Mem_man(Memory_pool &pool, Node_slab &slab, Resource_map &ram)
  : _pool(pool), _slab(slab), _ram(ram)
  {}

  // Inserts the region, merged with neighbours of the same owner and
  // rights; a region of the root pager itself is dropped. False when it
  // overlaps a region of the map (which then stays as it was) or when no
  // node can be had.
  [[nodiscard]] bool add(Resource_map &map, Map_region r);
  // Absorbs every region that overlaps r, then adds it.
  [[nodiscard]] bool add_free(Resource_map &map, Map_region r);
  // Assigns r (its owner and rights) inside the container that holds it.
  [[nodiscard]] bool alloc_from(Resource_map &map, Map_node *container, Map_region r);
  // The range's page address, or Failed.
  [[nodiscard]] uint32_t alloc(Resource_map &map, Map_region r);
  // Assigns the page with the full rights of its region, into *granted,
  // when those include the rights r asks for.
  [[nodiscard]] bool alloc_page_fault(Resource_map &map, Map_region r, unsigned *granted);
  // The lowest free size-aligned block of size bytes, assigned to owner
  // with all rights; its address or Failed.
  [[nodiscard]] uint32_t alloc_first(Resource_map &map, uint32_t size, unsigned owner);
  // Makes r its owner's wherever no other owner holds memory; false (with
  // what it changed so far kept) at a region of another owner.
  [[nodiscard]] bool reserve(Resource_map &map, Map_region r);

  // Moves the last page of the highest free RAM region into the pool.
  bool morecore();

private:
  Map_node *new_node();
  // Cuts r out of n, which reaches beyond it: n keeps the part before r
  // (or else the part after), the part after gets a node of its own in
  // *tail when there is a part before too. *old: n as it was. False when no
  // node can be had; n is then unchanged.
  [[nodiscard]] bool cut(Resource_map &map, Map_node *n, Map_region const &r, Map_region *old,
                         Map_node **tail);
  void free_node(Map_node *n) { _slab.free(n); }
  // Removes a node that a search found; failing that is a broken map.
  void remove(Resource_map &map, Map_node *n, unsigned line);

  Memory_pool &_pool;
  Node_slab &_slab;
  Resource_map &_ram;
};
