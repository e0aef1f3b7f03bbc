// The root task: takes the free memory from the root pager, builds its root
// objects and name space, reads its command line and serves.
#include <assert.h>
#include <stdlib.h>
#include <string.h>

#include "allocator.h"
#include "boot_fs.h"
#include "cap_alloc.h"
#include "cmdline.h"
#include "dataspace_cont.h"
#include "debug.h"
#include "exceptions.h"
#include "fatal.h"
#include "kernel_calls.h"
#include "loader.h"
#include "name_space.h"
#include "object_pool.h"
#include "own_env.h"
#include "page_alloc.h"
#include "pager0_client.h"
#include "pages.h"
#include "qk/kip.h"
#include "qk/mod_info.h"
#include "qk/pager0_proto.h"
#include "qk_caps.h"
#include "qk_debugger.h"
#include "qk_ipc.h"
#include "qk_thread.h"
#include "qk_utcb.h"
#include "root_objects.h"
#include "server_loop.h"
#include "user_space.h"

Kado::User_space Kado::user_space;
// Both pointers are null until run sets them, kip first because find_memory reads its memory
// descriptors.
qk_kernel_info_t *Kado::kip;
Kado::Name_space *Kado::root_name_space;

namespace {

using Kado::kip;

// Made by the static constructors, before anything is served.
Kado::Object_pool &pool = Kado::Object_pool::get();

// Takes the blocks the root pager will give, passes them to the page allocator, then builds the
// page array over the whole span from the lowest to the highest address seen. It needs kip mapped,
// and the allocator has to be filled first, since the array itself comes from it.
void find_memory()
{
  Page_alloc &pa = Page_alloc::get();
  qk_addr_t min_addr = ~0ul;
  qk_addr_t max_addr = 0;
  // Largest blocks first, from 1 GiB (order 30) down to 4 KiB (order 12); an order is repeated
  // until the pager answers other than 0.
  for (unsigned order = 30; order >= 12; --order)
    {
      uint32_t addr;
      while (Kado::Pager0::map_anypage(Kado::Pager0::Gate, 0, 63, &addr, order) == 0)
        {
          qk_addr_t const end = addr + (qk_addr_t(1) << order);
          qk_addr_t start = addr;
          // Address 0 is never handed out.
          if (start == 0)
            start = 0x1000;
          // A 4 KiB block at address 0 has start moved to 0x1000, which equals its end, so nothing
          // of it is left to free.
          if (start >= end)
            continue;
          pa.free(reinterpret_cast<void *>(start), end - start);
          if (start < min_addr)
            min_addr = start;
          if (end > max_addr)
            max_addr = end;
        }
    }
  Kado::info.printf("found %ld KByte free memory\n", long(pa.avail() >> 10));

  Qk::Kip::Mem_desc const *d = kip->mem_descs();
  for (unsigned i = 0; i < kip->num_mem_descs(); ++i)
    {
      // Bootloader memory is not given to the allocator here, but it widens the span so that the
      // page array has entries for it.
      if (d[i].is_virtual() || d[i].type() != Qk::Kip::Mem_type::Bootloader)
        continue;
      qk_addr_t const s = d[i].start() & ~0xfffu;
      // The descriptor's end is its last byte: an end of 0x12345 rounds up to 0x13000, and 0x11fff
      // to 0x12000.
      qk_addr_t const e = (d[i].end() + 1 + 0xfff) & ~0xfffu;
      if (s < min_addr)
        min_addr = s;
      if (e > max_addr)
        max_addr = e;
    }
  assert(max_addr > min_addr);
  // Holes in the span count as well: 64 MiB from lowest to highest address gives 16384 entries of
  // 4 bytes, a 64 KiB array.
  size_t const total_pages = (max_addr - min_addr) >> 12;
  assert(total_pages);

  size_t const bytes = total_pages * sizeof(qk_uint32_t);
  void *array = pa.alloc(bytes, 0);
  if (!array)
    throw_out_of_memory();
  memset(array, 0, bytes);
  Kado::Pages::pages = static_cast<qk_uint32_t *>(array);
  Kado::Pages::base_addr = min_addr;
  Kado::Pages::max_addr = max_addr;
  Kado::info.printf("found RAM from %lx to %lx\n", static_cast<unsigned long>(min_addr),
                    static_cast<unsigned long>(max_addr));
  Kado::info.printf("allocated %ld KByte for the page array @%p\n", long(bytes >> 10), array);

  for (unsigned i = 0; i < kip->num_mem_descs(); ++i)
    if (d[i].is_virtual() && d[i].type() == Qk::Kip::Mem_type::Conventional)
      {
        // Both bounds are widened to 1 KiB steps and upper is the last address inside; if several
        // descriptors match, the last one wins.
        Kado::user_space.lower = d[i].start() & ~0x3ffu;
        Kado::user_space.upper = d[i].end() | 0x3ffu;
      }
  Kado::info.printf("virtual user address space [%lx-%lx]\n",
                    static_cast<unsigned long>(Kado::user_space.lower),
                    static_cast<unsigned long>(Kado::user_space.upper));
}

// The root task's command line: the root-task module's, else the module
// information's own.
char const *find_cmdline(qkutil_qkmod_info const *mbi)
{
  auto const *mods = reinterpret_cast<qkutil_qkmod_mod const *>(uintptr_t(mbi->mods_addr));
  for (unsigned i = 0; i < mbi->mods_count; ++i)
    if ((mods[i].flags & 7) == 3)
      {
        // A matching module without a command line ends the search, and the module information's
        // own line is tried next.
        if (mods[i].cmdline)
          return reinterpret_cast<char const *>(uintptr_t(mods[i].cmdline));
        break;
      }
  if (mbi->cmdline)
    return reinterpret_cast<char const *>(uintptr_t(mbi->cmdline));
  Kado::warn.printf("No command line found, using default!\n");
  return "";
}

void start_init(Kado::Cmdline::Word cmd, Kado::Cmdline::Word args)
{
  Kado::info.printf("Starting: %.*s %.*s\n", int(cmd.len), cmd.ptr, int(args.len), args.ptr);
  Kado::start_loader(cmd, args);
}

// Whether the own slot holds an object.
[[nodiscard]] bool task_cap_valid(uint32_t sel)
{ return !(sel & QK_CAP_SELF) && Kado::Kcall::cap_valid(sel & ~1u) > 0; }

void register_kernel_cap(Kado::Name_space &ns, char const *name, uint32_t flags, uint32_t sel)
{ (void)ns.register_cap({ name, strlen(name) }, flags | Kado::Entry::F_static, sel); }

// The root pager's protocol through a gate of its own, for the programs.
[[nodiscard]] uint32_t new_pager0_gate()
{
  static char const Fail[] = "Create new pager0 cap for the initial task.";
  uint32_t const slot = Cap_alloc::get().alloc();
  if (slot == QK_CAP_INVALID)
    throw_out_of_memory();
  Qk::Utcb *u = Qk::utcb();
  u->mr[0] = static_cast<uint32_t>(Qk::Pager0::Protocol);
  u->bdr = 0;
  // Names the slot that receives the new gate, so the slot has to be allocated before the call.
  u->br[0] = slot | 0xa;
  long const r = ipc_error(Qk::call(Kado::Pager0::Gate >> 12, qk_msgtag_t(Qk::Proto_factory, 1, 0, 0)).tag, u);
  if (r < 0)
    {
      // No gate was made, so the slot goes back before the throw; otherwise it would stay taken.
      Cap_alloc::get().free(slot);
      throw_runtime_error(r, Fail);
    }
  return slot;
}

void register_root_entries(Kado::Name_space &ns, Kado::Allocator &mem, Kado::Dataspace &kip_ds)
{
  constexpr uint32_t Ro = 5 | Kado::Entry::F_static;
  constexpr uint32_t Rws = 0xd | Kado::Entry::F_static;
  register_kernel_cap(ns, "log", Ro, Qk::Cap_log << 12);
  register_kernel_cap(ns, "icu", Ro, Qk::Cap_icu << 12);
  if (task_cap_valid(0x8000))
    register_kernel_cap(ns, "iommu", Ro, 0x8000);
  if (task_cap_valid(0xb000))
    register_kernel_cap(ns, "arm_smc", Ro, 0xb000);
  register_kernel_cap(ns, "pager0", Rws, new_pager0_gate());
  (void)ns.register_obj({ "mem", 3 }, Rws, &mem);
  if (task_cap_valid(Qk::Cap_debugger << 12))
    register_kernel_cap(ns, "kmon", Rws, Qk::Cap_debugger << 12);
  // Relies on run having registered kip_ds with the pool already; the mask keeps only the slot
  // bits.
  register_kernel_cap(ns, "kip", Ro, kip_ds.obj_cap() & ~0xfffu);
}

// Runs start-up in a fixed order: the KIP first, then the memory it describes, then the root
// objects that draw on that memory, then their names, and last the init command. Control ends in
// the server loop.
int run()
{
  // 1 | 2 = 3 until the command line is parsed, so the boot lines before that are not printed.
  Kado::debug_mask = Kado::Dbg::Info | Kado::Dbg::Warn;
  Kado::info.printf("Hello world\n");

  if (Qk::run_thread(Kado::env().scheduler >> 12, Qk::Cap_own_thread, 255, 0, 1, 0xff000000) < 0)
    Kado::warn.printf("could not set scheduling priority\n");

  kip = reinterpret_cast<qk_kernel_info_t *>(Kado::Pager0::map_kip(Kado::Pager0::Gate, 0, 63));
  if (!kip)
    {
      Kado::fatal.printf("could not map KIP\n");
      exit(1);
    }
  Kado::boot.printf("KIP @%p\n", static_cast<void *>(kip));

  Qk::Utcb *u = Qk::utcb_from_syscall_page();
  Kado::boot.printf("UTCB @%p\n", static_cast<void *>(u));
  if (!u)
    abort();
  auto *mbi = reinterpret_cast<qkutil_qkmod_info const *>(uintptr_t(kip->user_ptr));
  // Reads one byte in each page that holds bytes user_ptr to user_ptr + 9, before find_memory
  // drains the pager: a user_ptr of 0x1ffc touches 0x1000 and 0x2000. The volatile access keeps
  // the compiler from dropping the reads.
  for (uintptr_t p = kip->user_ptr & ~0xfffu; p <= kip->user_ptr + 9; p += 0x1000)
    (void)*reinterpret_cast<char const volatile *>(p);

  find_memory();

  // Made here for the boot file system's entries; served from below on.
  Kado::root_name_space = new (&Kado::Kado_alloc::get()) Kado::Name_space(&Kado::Kado_alloc::get());
  Kado::Boot_fs::init(mbi, Kado::root_name_space);

  (void)pool.register_obj(Kado::root_name_space);
  auto *kip_ds = new (&Kado::Kado_alloc::get()) Kado::Dataspace_static(reinterpret_cast<uintptr_t>(kip), 4096,
                                            Kado::Dataspace::F_r | Kado::Dataspace::F_x, 12);
  (void)pool.register_obj(kip_ds);
  Kado::Allocator &mem = Kado::Allocator::root();
  (void)pool.register_obj(&mem);

  // Only for the kernel debugger's lists: a failure changes nothing.
  (void)Qk::set_debugger_name(Qk::Cap_debugger, Qk::Cap_own_task, "kado");
  (void)Qk::set_debugger_name(Qk::Cap_debugger, Qk::Cap_own_thread, "kado");
  (void)Qk::set_debugger_name(Qk::Cap_debugger, Qk::Cap_pager, "kado->p0");

  register_root_entries(*Kado::root_name_space, mem, *kip_ds);

  Kado::boot.printf("mbi @%p\n", static_cast<void const *>(mbi));
  char const *line = find_cmdline(mbi);
  Kado::info.printf("cmdline: %s\n", line);

  static char const Default_init[] = "rom/tiller";
  // The default init command stands unless parse replaces it; sizeof minus 1 leaves out the
  // terminator, giving 10 characters.
  Kado::Cmdline::Options o{ &Kado::debug_mask, { Default_init, sizeof(Default_init) - 1 }, 2, 0 };
  Kado::Cmdline::Word args = Kado::Cmdline::parse(line, o);
  start_init(o.init, args);

  Kado::boot.printf("dump of root name space:\n");
  // Tested after parse, which was given the address of debug_mask, so the command line can turn
  // this dump on.
  if (Kado::boot.enabled())
    Kado::root_name_space->dump(Kado::boot);

  Kado::server_loop();
}

}

int main()
{ return Kado::run_reporting_failures(run); }
