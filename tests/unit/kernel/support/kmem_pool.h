#pragma once
// The kernel memory allocator built on the host: a KIP page with memory
// descriptors and a 16 MiB buffer that stands in for the heap window.

#include <initializer_list>

#include "qk/kip.h"
#include "types.h"

class Test_kip
{
public:
  Test_kip();
  explicit Test_kip(std::initializer_list<Qk::Kip::Mem_desc> descs);

  [[nodiscard]] qk_kernel_info_t *kip() { return reinterpret_cast<qk_kernel_info_t *>(_page); }
  [[nodiscard]] Qk::Kip::Mem_desc &desc(unsigned i) { return kip()->mem_descs()[i]; }

private:
  alignas(4096) unsigned char _page[4096];
};

namespace Kmem_pool {

inline constexpr unsigned long Mib = 0x100000;

// Start of the host heap buffer (1 MiB aligned, 16 MiB long).
[[nodiscard]] Address heap_base();

// Fresh window table and page table, then the allocator from kip.
void setup(qk_kernel_info_t *kip);

// 256 MiB of RAM whose first MiB is the kernel image: a full 16 MiB pool.
void setup_default();

} // namespace Kmem_pool
