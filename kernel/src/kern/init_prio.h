#pragma once
// The order of the kernel's prioritised initialisers (lowest first); every
// other static initialiser runs after them, in link order.

namespace Init_prio {
enum : unsigned
{
  // The slab caches in static storage, before anything allocates.
  Slab_caches = 995,
  Kobject_registry = 1000,
  Kmem_window = 1010,
  Rcu = 1020,
  Irq_soft = 1030,
  Console = 1040,
  Stage1 = 1050,
  Root_quota = 1060,
  Stage2 = 1070,
  // The UART's receive-interrupt attachment, before the serial escape is
  // set up among the default initialisers.
  Uart_rx_irq = 1075,
  Perf_cnt = 1080,
  Kmon_first = 1100,
};
}

// Code that runs once during start-up, placed apart from the kernel text.
#define INIT_CODE __attribute__((section(".init.text")))

// Registers fn as a per-CPU registration initialiser: start-up stage 2 runs
// them once the boot CPU's per-CPU area exists.
#define PER_CPU_REGISTRATION(fn)                                         \
  [[gnu::used, gnu::section(".per_cpu_ctors." #fn)]]                     \
  static void (*const fn##_registration)() = fn
