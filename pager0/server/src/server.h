#pragma once
// The root pager's request loop: page faults, its own protocol, client
// gates and the meta protocol, one request at a time.

#include <stdint.h>

#include "mem_man.h"
#include "qk/msgtag.h"
#include "qk/pager0_proto.h"

class Server
{
public:
  Server(uint32_t kip, Mem_man &mm, Memory_pool &pool, Node_slab &slab, Resource_map &ram,
         Resource_map &iomem)
  : _kip(kip), _mm(mm), _pool(pool), _slab(slab), _ram(ram), _iomem(iomem)
  {}

  [[noreturn]] void run();

  // The memory usage and all maps.
  void report() const;

private:
  // Answers the request in the UTCB with the reply's tag; label -1000 sends
  // no reply.
  qk_msgtag_t dispatch(qk_msgtag_t tag, uint32_t label);
  qk_msgtag_t page_fault(qk_msgtag_t tag, unsigned owner);
  qk_msgtag_t pager0_request(qk_msgtag_t tag, unsigned owner);
  qk_msgtag_t map_ram(uint32_t fpage, unsigned owner);
  qk_msgtag_t map_iomem(uint32_t fpage, Qk::Pager0::Mem_attr attr);
  qk_msgtag_t map_free_block(unsigned order, unsigned owner);
  qk_msgtag_t create_gate(qk_msgtag_t tag);
  qk_msgtag_t meta(qk_msgtag_t tag);
  qk_msgtag_t exception();

  uint32_t _kip;
  Mem_man &_mm;
  Memory_pool &_pool;
  Node_slab &_slab;
  Resource_map &_ram;
  Resource_map &_iomem;
  uint32_t _next_gate_slot = Qk::Pager0::First_gate_slot;
};
