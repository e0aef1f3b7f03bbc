#pragma once
// Dataspaces in one physically contiguous block of the root task's memory:
// anonymous memory allocated on request, and static memory that exists
// anyway (the KIP, the boot modules). The root task runs at its physical
// addresses, so a local address is also the physical one.

#include "dataspace.h"

namespace Kado {

class Quota;

class Dataspace_cont : public Dataspace
{
public:
  // With F_count_refs, every page of the block gets one more reference.
  Dataspace_cont(uintptr_t start, uint32_t size, uint32_t flags, uint8_t page_shift);

  int map_fpage(uint64_t offset, unsigned flags, uint32_t hot_spot, uint32_t min, uint32_t max,
                Fpage_at *res) override;
  int span_at(uint64_t offset, unsigned access, Span *res) override;
  int dma_map(uint64_t offset, uint32_t *size, uint64_t *phys) override;

  [[nodiscard]] uintptr_t start() const { return _start; }

protected:
  // For kinds that find their memory only while they are built.
  Dataspace_cont(uint32_t flags, uint8_t page_shift) : Dataspace(0, flags, page_shift), _start(0) {}

  uintptr_t _start;
};

class Dataspace_static : public Dataspace_cont
{
public:
  using Dataspace_cont::Dataspace_cont;

  int pre_allocate(uint64_t, uint64_t, unsigned) override { return 0; }
  bool is_static() const override { return true; }
};

class Dataspace_anon : public Dataspace_cont
{
public:
  // A negative size asks for all the memory the quota and the page
  // allocator allow but |size| bytes. Throws out of memory.
  Dataspace_anon(int32_t size, uint32_t flags, uint8_t page_shift, Quota &quota);
  ~Dataspace_anon() override;

  int pre_allocate(uint64_t, uint64_t, unsigned) override { return 0; }
  bool is_static() const override { return false; }

private:
  Quota &_quota;
};

} // namespace Kado
