/*
 * Builds a KIP page in ordinary memory and starts the kernel allocator from it over one host
 * buffer.
 */
#include "kmem_pool.h"

#include <cstdlib>
#include <cstring>

#include "kmem_alloc.h"
#include "mem_layout.h"
#include "page_dir_fake.h"

using Qk::Kip::Mem_desc;
using Qk::Kip::Mem_type;

Test_kip::Test_kip()
{
  std::memset(_page, 0, sizeof(_page));
  kip()->magic = Qk::Kip::Magic;
  // The descriptor offset goes in the upper half, the number of slots in the low 16 bits.
  kip()->mem_info = (Qk::Kip::Mem_desc_offset << 16) | Qk::Kip::Mem_desc_slots;
}

Test_kip::Test_kip(std::initializer_list<Mem_desc> descs) : Test_kip()
{
  unsigned i = 0;
  for (Mem_desc const &d : descs)
    desc(i++) = d;
}

namespace Kmem_pool {

Address heap_base()
{
  // Allocated on the first call only; later setups reuse the same buffer, so its address stays the
  // same.
  static void *buffer = std::aligned_alloc(Mib, 16 * Mib);
  return reinterpret_cast<Address>(buffer);
}

void setup(qk_kernel_info_t *kip)
{
  Mem_layout::pmem_table = Mem_layout::Pmem_table();
  Page_dir_fake::clear();
  Kmem_alloc::init(kip, heap_base(), heap_base() + 16 * Mib);
}

void setup_default()
{
  // Static, so the page outlives this call.
  static Test_kip k;
  k = Test_kip({Mem_desc(0, 256 * Mib - 1, Mem_type::Conventional),
                Mem_desc(0, Mib - 1, Mem_type::Reserved)});
  setup(k.kip());
}

} // namespace Kmem_pool
