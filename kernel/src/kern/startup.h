#pragma once
// The kernel's start-up: static construction with the two start-up stages,
// kernel main and the application-CPU entry.

namespace Startup {
void stage1();
void stage2();
void arch_init();
}

extern "C" [[noreturn]] void start_kernel();
extern "C" [[noreturn]] void kernel_main();
extern "C" [[noreturn]] void boot_ap_cpu();
