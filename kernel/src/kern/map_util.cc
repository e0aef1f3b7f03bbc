#include "map_util.h"

#include "mem_space.h"
#include "mmu.h"

static_assert(sizeof(Mapping<Mem_space>) == Mapping_tree<Mem_space>::Node_size);
static_assert(sizeof(Mapdb_frame<Mem_space>) == 8);
static_assert(sizeof(Mapdb_map<Mem_space>) == Mapdb_map<Mem_space>::Header_size);

Mapdb<Mem_space> mapdb_mem;

void init_mapdb_mem(Mem_space *pager0)
{
  unsigned count;
  Page_order const *orders = Mem_space::global_page_sizes(&count);
  mapdb_mem.init(pager0, orders, count);
}

// A space lives as long as its task; the task's reference count keeps it
// over an operation once tasks count references.
void map_space_get(Mem_space *) {}

bool map_space_put(Mem_space *)
{ return false; }

void map_tlb_flush(Mem_space *s)
{
  Mem_space::Asid a = s->asid();
  if (a != Asid_alloc::Invalid)
    Mmu::tlb_inv_asid(Asid_alloc::hw_asid(a));
}

void map_tlb_flush_all(Mem_space *)
{ Mmu::tlb_inv_all(); }

Mword mem_map(Mem_space *from, Qk_fpage fp_from, Mem_space *to, Qk_fpage fp_to, Mword control)
{ return Mem_map_op<Mem_space>::map(from, fp_from, to, fp_to, control); }

Mword mem_unmap(Mem_space *space, Qk_fpage fp, Mword mask)
{ return Mem_map_op<Mem_space>::unmap(space, fp, mask); }
