#pragma once
// Dataspaces: memory objects that clients map page by page through the
// dataspace protocol, mostly by way of a region map's page faults.

#include <stddef.h>
#include <stdint.h>

#include "qk/fpage.h"
#include "qk/msgtag.h"
#include "qk/utcb.h"
#include "malloc.h"
#include "server_object.h"

namespace Kado {

// A map item: the send base with its attribute bits, and the flexpage.
struct Map_item
{
  uint32_t base;
  Qk_fpage fp;
};

class Dataspace : public Server_object, public Q_object
{
public:
  static constexpr uint32_t Page_size = 4096;

  enum Flags : uint32_t
  {
    F_x = 1,
    F_w = 2,
    F_r = 4,
    F_rights = 0xf,
    F_cache = 0x30,
    F_count_refs = 0x100,  // construction only: count page references
  };

  enum Op : uint32_t { Op_map = 0, Op_clear = 1, Op_info = 2, Op_copy_in = 3, Op_allocate = 4 };

  // What a span_at caller will do with the bytes.
  enum Access : unsigned { Access_write = 2, Access_read = 4 };

  // A flexpage around an offset and the offset's position inside it.
  struct Fpage_at
  {
    Qk_fpage fp;
    uint32_t offs;
  };

  // Local bytes at an offset: their address and how many follow in one
  // piece.
  struct Span
  {
    uintptr_t addr;
    uint32_t left;
  };

  Dataspace(uint32_t size, uint32_t flags, uint8_t page_shift)
  : _size(size), _flags(flags), _page_shift(page_shift)
  {}

  // 0 or -34 beyond the mappable size; [min, max] is the receive window
  // that the flexpage must stay in around the hot spot.
  [[nodiscard]] virtual int map_fpage(uint64_t offset, unsigned flags, uint32_t hot_spot,
                                      uint32_t min, uint32_t max, Fpage_at *res) = 0;
  // 0 or -34 at or beyond the size.
  [[nodiscard]] virtual int span_at(uint64_t offset, unsigned access, Span *res) = 0;
  [[nodiscard]] virtual int pre_allocate(uint64_t offset, uint64_t size, unsigned rights) = 0;
  [[nodiscard]] virtual bool is_static() const = 0;
  [[nodiscard]] virtual int clear(uint64_t offset, uint64_t size);
  // The physical address of an offset; `size` is clamped to what follows.
  [[nodiscard]] virtual int dma_map(uint64_t offset, uint32_t *size, uint64_t *phys);

  [[nodiscard]] Qk::Type_info const &interface() const override { return Vexa::dataspace_type; }
  [[nodiscard]] Qk::Buffer_demand buffer_demand() const override { return { 1 }; }

  [[nodiscard]] int map(unsigned rights, uint64_t offset, uint64_t hot_spot, unsigned map_flags,
                        Map_item *item);
  [[nodiscard]] int map_address(uint64_t offset, uint64_t hot_spot, unsigned flags, Map_item *item);
  [[nodiscard]] int copy_in(unsigned rights, uint64_t dst_offset, Dataspace *src,
                            uint64_t src_offset, uint64_t size);

  [[nodiscard]] uint32_t size() const { return _size; }
  [[nodiscard]] uint32_t flags() const { return _flags; }
  [[nodiscard]] unsigned page_shift() const { return _page_shift; }
  [[nodiscard]] uint64_t mappable_size() const
  {
    uint64_t g = uint64_t(1) << _page_shift;
    return (uint64_t(_size) + g - 1) & ~(g - 1);
  }
  [[nodiscard]] bool writable() const { return _flags & F_w; }

  // Bits 4-7 of a map item's first word, by cache mode.
  [[nodiscard]] static uint32_t item_attribs(unsigned cache_mode);

  // The local object that a received item names, when it is a dataspace.
  [[nodiscard]] static Dataspace *from_item(uint32_t const *item);

protected:
  [[nodiscard]] long op_dispatch(Request &r) override;

  // Revokes every mapping of the dataspace's memory from the clients.
  void unmap();

  uint32_t _size;
  uint32_t _flags;
  uint8_t _page_shift;
};

// Copies `size` bytes; whole pages between non-contiguous dataspaces are
// shared copy-on-write. 0, or the error that cut the copy short.
[[nodiscard]] int copy_dataspace(Dataspace *dst, uint64_t dst_offset, Dataspace *src,
                                 uint64_t src_offset, uint64_t size);

} // namespace Kado
