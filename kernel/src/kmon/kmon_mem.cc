#include "kmon_mem.h"

#include "config.h"
#include "kip.h"
#include "kmon.h"
#include "kstring.h"
#include "mem_layout.h"
#include "mem_space.h"
#include "string_buffer.h"
#include "task.h"

namespace {

// Whether the kernel's own view maps addr for reading: asked of the MMU,
// which never faults.
bool kernel_readable(Address addr)
{
  Mword par;
  asm volatile("mcr p15, 0, %1, c7, c8, 0\n\t"   // ATS1CPR
               "isb\n\t"
               "mrc p15, 0, %0, c7, c4, 0"       // PAR
               : "=r"(par) : "r"(addr));
  return !(par & 1);
}

// The megabyte through which the debugger reaches physical memory that no
// kernel window holds.
constexpr Address Phys_window = 0xeb000000;
constexpr Address Section_mask = 0xfff00000;

bool is_ram(Address pa)
{
  qk_kernel_info_t *const kip = Kip::k();
  if (!kip)
    return false;
  Qk::Kip::Mem_desc const *const d = kip->mem_descs();
  for (unsigned i = 0; i < kip->num_mem_descs(); ++i)
    if (d[i].type() == Qk::Kip::Mem_type::Conventional && !d[i].is_virtual()
        && pa >= d[i].start() && pa <= d[i].end())
      return true;
  return false;
}

// Physical pa through the window, mapped anew when it shows another
// megabyte; Invalid_address when it must not be mapped. The table walked
// here is the current space's, whose kernel half is a copy.
Address through_window(Kmon::Space space, Address pa)
{
  Mem_space const *const cur = Mem_space::current(Kmon::trap_cpu());
  Mword *const dir = cur ? cur->dir() : nullptr;
  if (!dir)
    return Invalid_address;
  Kmem::Section_pte const e(dir[Phys_window >> Config::SUPERPAGE_SHIFT]);
  if (!e.is_valid() || e.phys() != (pa & Section_mask))
    {
      bool const ram = is_ram(pa);
      // The root pager's identity view is no proof of anything there.
      if (!ram && space != Kmon::Phys_space && space != Kmon::Kernel_space
          && reinterpret_cast<Mem_space const *>(space)->is_pager0_space())
        return Invalid_address;
      Kmem::set_section(dir, Phys_window,
                        (pa & Section_mask) | (ram ? Kmem::Section_c : 0) | Kmem::Section
                          | Kmem::Section_xn | Kmem::Section_kernel_rw | Kmem::Section_shared);
    }
  return Phys_window + (pa & ~Section_mask);
}

// A kernel address for reading addr of space, or Invalid_address.
Address readable_address(Kmon::Space space, Address addr)
{
  Address pa;
  if (space == Kmon::Phys_space)
    pa = addr;
  // The kernel's half is the same in every space; a task's own view (the
  // root pager's identity one in particular) covers only the user half.
  else if (space == Kmon::Kernel_space || addr >= Address(Mem_space::Map_max) << 12)
    return kernel_readable(addr) ? addr : Invalid_address;
  else
    pa = reinterpret_cast<Mem_space const *>(space)->virt_to_phys(addr);
  if (pa == Invalid_address)
    return Invalid_address;
  Address const k = Mem_layout::phys_to_pmem(pa);
  if (k != Invalid_address && kernel_readable(k))
    return k;
  return through_window(space, pa);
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
