// Static construction and the two start-up stages of the boot CPU.

#include "startup.h"

#include "cpu.h"
#include "fpu.h"
#include "init_prio.h"
#include "irq_chip_rpi.h"
#include "ipi.h"
#include "irq_chip_soft.h"
#include "kernel_console.h"
#include "kernel_uart.h"
#include "kip.h"
#include "factory.h"
#include "kmem_alloc.h"
#include "kobject_registry.h"
#include "kstdio.h"
#include "kstring.h"
#include "ram_quota.h"
#include "panic.h"
#include "mem_unit.h"
#include "mem_layout.h"
#include "mem_space.h"
#include "task.h"
#include "per_cpu_data.h"
#include "perf_cnt.h"
#include "platform_control.h"
#include "proc.h"
#include "rcupdate.h"
#include "timer.h"
#include "vector_page.h"

extern "C" Mword kernel_page_directory[];
extern "C" void (*_ctors_start[])();
extern "C" void (*_ctors_end[])();
extern "C" void (*_per_cpu_ctors_start[])();
extern "C" void (*_per_cpu_ctors_end[])();

namespace {

// One replacement of kernel code that applies when its predicate says so.
struct __attribute__((packed)) Code_patch
{
  // An absolute function address, unlike target and source, which are signed offsets from the
  // start of this record.
  Signed32 predicate;
  Signed32 target;
  Signed32 source;
  Unsigned8 length;
};

extern "C" Code_patch _code_patches_start[], _code_patches_end[];

INIT_CODE void apply_code_patches()
{
  for (Code_patch *p = _code_patches_start; p < _code_patches_end; ++p)
    {
      Address base = reinterpret_cast<Address>(p);
      auto predicate = reinterpret_cast<int (*)()>(p->predicate);
      if (!predicate())
        continue;
      // A record at 0x8000 with target -0x200 patches 0x7e00; the negative offset works through
      // unsigned wrap-around.
      auto *target = reinterpret_cast<Unsigned8 *>(base + p->target);
      auto const *source = reinterpret_cast<Unsigned8 const *>(base + p->source);
      for (unsigned i = 0; i < p->length; ++i)
        target[i] = source[i];
      // The new bytes must leave the data cache before the instruction cache is invalidated, or a
      // fetch in between could bring the old code back in.
      Mem_unit::clean_dcache_pou(target, target + p->length);
      Mem_unit::inv_icache(target, target + p->length);
      Proc::dsb();
    }
  // Drops instructions this CPU fetched before the patching.
  Proc::isb();
}

// The vector page lives in the top megabyte, through a second-level table
// of its own.
INIT_CODE void install_vector_page()
{
  // 256 entries of four bytes, one per 4 KB page of the megabyte.
  constexpr unsigned Table_size = 1024;
  // Charges the quota before taking the memory. Neither step is undone on failure, since both
  // failures panic.
  if (!Ram_quota::root->alloc(Table_size))
    panic("No memory for the vector page table");
  auto *table = static_cast<Mword *>(Kmem_alloc::allocator()->alloc(Table_size));
  if (!table)
    panic("No memory for the vector page table");
  memset(table, 0, Table_size);
  // The zeroed entries, which fault on access, must be in memory before the table is linked below,
  // so that a table walk cannot read stale contents.
  Mem_unit::clean_dcache_pou(table, reinterpret_cast<char *>(table) + Table_size);
  // The low bits 01 mark the first-level entry as a pointer to a second-level table rather than a
  // section.
  Kmem::set_section(Vector_page::Virt, Mem_layout::pmem_to_phys(Address(table)) | 1);
  Vector_page::init(table);
}

INIT_CODE void init_per_cpu_data()
{
  Per_cpu_data::reset_offsets();
  // CPU 0's copy must exist before the constructors below run, as they build objects in it.
  bool ok = Per_cpu_data_alloc::alloc(0);
  assert(ok);
  for (auto reg = _per_cpu_ctors_start; reg != _per_cpu_ctors_end; ++reg)
    (*reg)();
  Per_cpu_data::record_early_count();
}

// The prioritised initialisers, in the order the priorities give.

[[gnu::constructor(Init_prio::Kobject_registry)]] INIT_CODE void init_kobject_registry()
{
  Kobject_registry::init();
}

[[gnu::constructor(Init_prio::Kmem_window)]] INIT_CODE void init_kmem_window()
{
  Mem_layout::add_image_window();
}

[[gnu::constructor(Init_prio::Rcu)]] INIT_CODE void init_rcu()
{
  Rcu::init();
}

[[gnu::constructor(Init_prio::Irq_soft)]] INIT_CODE void init_irq_soft()
{
  Irq_chip_soft::init();
}

[[gnu::constructor(Init_prio::Console)]] INIT_CODE void init_console()
{
  Kconsole::init();
  Kernel_uart::init(Kernel_uart::Init_mode::Early);
}

// Both stages run as entries of the constructor table, so an initialiser's priority decides which
// of their services it can count on.
[[gnu::constructor(Init_prio::Stage1)]] INIT_CODE void init_stage1()
{
  Startup::stage1();
}

[[gnu::constructor(Init_prio::Root_quota)]] INIT_CODE void init_root_factory()
{
  Factory::init_root();
}

[[gnu::constructor(Init_prio::Stage2)]] INIT_CODE void init_stage2()
{
  Startup::stage2();
}

[[gnu::constructor(Init_prio::Perf_cnt)]] INIT_CODE void init_perf_cnt()
{
  Perf_cnt::init();
}

INIT_CODE void static_construction()
{
  // Per-CPU constructors have a table of their own, which init_per_cpu_data() walks from inside
  // this loop, during stage 2.
  for (auto ctor = _ctors_start; ctor != _ctors_end; ++ctor)
    (*ctor)();
}

}

INIT_CODE void Startup::stage1()
{
  Kernel_uart::init(Kernel_uart::Init_mode::After_mmu);
  Proc::cli();
  Cpu::early_init();
  Kernel_uart::init_escape_mode();
}

INIT_CODE void Startup::stage2()
{
  puts("Hello from Startup::stage2");

  Mem_space::init_page_sizes();
  Kip::init();
  // Takes the information page as its argument, so Kip::init() has to come first;
  // install_vector_page() in turn needs this allocator.
  Kmem_alloc::init(Kip::k());
  install_vector_page();
  apply_code_patches();
  init_per_cpu_data();
  // Makes domain 0 a client, whose accesses are checked against the page-table permissions, and
  // gives the other domains no access.
  Proc::set_dacr(1);
  Kernel_task::init(kernel_page_directory);
  Cpu::init_boot_cpu();
  Irq_chip_rpi::init();
  Platform_control::init();
  arch_init();
  Fpu::init(0, false);
  Ipi::init_cpu(0);
  Timer::init(0);
  Kip::init_clock_code();
}

INIT_CODE void Startup::arch_init()
{}

extern "C" void start_kernel()
{
  // Both start-up stages happen in here, so kernel_main() starts with the boot CPU set up.
  static_construction();
  kernel_main();
}
