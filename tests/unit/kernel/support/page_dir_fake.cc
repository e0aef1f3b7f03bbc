/*
 * Keeps one entry per 1 MiB of a 32-bit address space: virt >> 20 is the index, so 0xc0100000 uses
 * entry 0xc01.
 */
#include "page_dir_fake.h"

#include <cstring>

#include "mem_layout.h"

namespace Page_dir_fake {

Mword entries[4096];
unsigned writes;

void clear()
{
  std::memset(entries, 0, sizeof(entries));
  writes = 0;
}

} // namespace Page_dir_fake

Kmem::Section_pte Kmem::section_pte(Address virt)
{
  return Section_pte(Page_dir_fake::entries[virt >> 20]);
}

void Kmem::set_section(Address virt, Mword entry)
{
  Page_dir_fake::entries[virt >> 20] = entry;
  ++Page_dir_fake::writes;
}
