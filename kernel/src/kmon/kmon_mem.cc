#include "kmon_mem.h"

#include "kstring.h"
#include "mem_layout.h"
#include "mem_space.h"
#include "pagetable.h"
#include "string_buffer.h"
#include "task.h"

namespace {

// A kernel address for reading addr of space, or Invalid_address.
Address readable_address(Kmon::Space space, Address addr)
{
  if (space == Kmon::Phys_space)
    return Mem_layout::phys_to_pmem(addr);
  // The kernel's half is the same in every space (a task's own view,
  // such as the root pager's identity one, covers only its half).
  if (space == Kmon::Kernel_space || addr >= Address(Pagetable::User_dir_entries) << 20)
    {
      // The kernel's own mappings are valid in every space.
      Mem_space const *const k = Mem_space::kernel_space();
      if (!k || k->virt_to_phys(addr) == Invalid_address)
        return Invalid_address;
      return addr;
    }
  Phys_addr const pa = reinterpret_cast<Mem_space const *>(space)->virt_to_phys(addr);
  return pa == Invalid_address ? Invalid_address : Mem_layout::phys_to_pmem(pa);
}

}

int Kmon::peek_task(Space space, Address addr, void *dst, size_t count)
{
  Address const a = readable_address(space, addr);
  if (a == Invalid_address)
    return -1;
  // A fault here still returns to the debugger's prompt.
  memcpy(dst, reinterpret_cast<void const *>(a), count);
  return 0;
}

char const *Kmon::space_name(Space space, char *buf, size_t size)
{
  if (space == Kernel_space)
    return "kernel";
  if (space == Phys_space)
    return "physical";
  Task const *const t = static_cast<Task const *>(reinterpret_cast<Mem_space const *>(space));
  String_buffer(buf, size).printf("task D:%lx", static_cast<unsigned long>(t->dbg_id()));
  return buf;
}
