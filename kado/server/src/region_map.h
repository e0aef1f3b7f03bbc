#pragma once
// A region map: the virtual address space of one program. Regions show a
// part of a dataspace, areas set ranges aside; the map is the pager of the
// program's threads and answers their page faults with map items.

#include <stdint.h>

#include "avl_tree.h"
#include "dataspace.h"
#include "malloc.h"
#include "qk/kip.h"
#include "server_object.h"
#include "user_space.h"

namespace Kado {

// An address range, both ends inclusive.
struct Rm_range
{
  uint32_t start;
  uint32_t end;
};

// What a region (or an area) shows.
struct Region_handler
{
  uint64_t offset = 0;                // into the dataspace
  cxx::Weak_ref<Dataspace> ds;
  uint32_t client_cap = 0;            // the client's selector of the dataspace
  uint16_t flags = 0;
};

class Rm_node : public cxx::Avl_node, public Q_object
{
public:
  Rm_node(Rm_range r, uint16_t flags) : range(r) { h.flags = flags; }

  Rm_range range;
  Region_handler h;
};

struct Rm_range_traits
{
  // Overlapping ranges compare equal.
  static int compare(Rm_range const &k, Rm_node const &n)
  { return k.end < n.range.start ? -1 : (k.start > n.range.end ? 1 : 0); }
  static Rm_range const &key(Rm_node const &n) { return n.range; }
};

using Rm_tree = cxx::Avl_tree<Rm_node, Rm_range, Rm_range_traits>;

class Region_map : public Server_object, public Q_object
{
public:
  // Rights and cache mode as a dataspace's; the rest are the region's.
  enum Flags : uint32_t
  {
    F_x = Dataspace::F_x,
    F_w = Dataspace::F_w,
    F_r = Dataspace::F_r,
    F_cache = Dataspace::F_cache,
    F_clear = 0x200,     // clear detached memory (with F_w)
    F_refused = 0x400,
    F_reserved = 0x800,  // a region without dataspace; an area of the KIP
    F_search = 0x20000,
    F_in_area = 0x40000,
  };

  enum Op : uint32_t
  {
    Op_attach = 0, Op_detach = 1, Op_refused = 2, Op_reserve_area = 3, Op_free_area = 4,
    Op_list_regions = 5, Op_list_areas = 6,
  };

  // Detach flags and outcomes.
  enum : uint32_t { Detach_whole = 2, Detach_keep = 4 };
  enum : int { Detached = 0, Shrunk = 1, Split = 2, Detach_again = 4 };

  static constexpr unsigned Max_list = 31;

  // Nodes come from `alloc`; every reserved virtual KIP descriptor becomes
  // an area, and page 0 is always set aside.
  Region_map(Malloc_container *alloc, User_space const &bounds,
             Qk::Kip::Mem_desc const *descs, unsigned num_descs);
  ~Region_map() override;

  [[nodiscard]] Qk::Type_info const &interface() const override { return Vexa::rm_type; }
  [[nodiscard]] Qk::Buffer_demand buffer_demand() const override { return { 1 }; }

  // 0 and the start used, or an error. `ds` (with the rights of its item)
  // is null for a reserved region.
  [[nodiscard]] int attach(uint32_t *start, uint32_t size, uint32_t flags, uint64_t offset,
                           unsigned align, Dataspace *ds, unsigned ds_rights, uint32_t client_cap);
  // The outcome, and what was detached; -2 when nothing overlaps.
  [[nodiscard]] int detach(uint32_t addr, uint32_t size, uint32_t flags, Rm_range *detached,
                           uint32_t *client_cap);
  [[nodiscard]] int reserve_area(uint32_t *start, uint32_t size, uint32_t flags, unsigned align);
  [[nodiscard]] int free_area(uint32_t addr);

  [[nodiscard]] Rm_node const *find(uint32_t addr) const { return _regions.find({ addr, addr }); }
  [[nodiscard]] Rm_node const *find_area(uint32_t addr) const { return _areas.find({ addr, addr }); }

  // The map item for a fault in region r, or -99.
  [[nodiscard]] static int map(Rm_node const &r, uint32_t fault, bool write, Map_item *item);

  [[nodiscard]] User_space const &bounds() const { return _bounds; }

protected:
  [[nodiscard]] long op_dispatch(Request &r) override;

private:
  // The first free aligned start for `size` bytes in [lo, hi], 0 if none.
  [[nodiscard]] bool search(uint32_t hint, uint64_t size, unsigned align, uint32_t lo,
                            uint32_t hi, bool areas_block, uint32_t *found) const;
  [[nodiscard]] long page_fault(Request &r);
  [[nodiscard]] long list(Request &r, Rm_tree const &tree);
  static void clear_tree(Rm_tree &tree);

  Malloc_container *_alloc;
  Rm_tree _regions;
  Rm_tree _areas;
  User_space _bounds;
};

} // namespace Kado
