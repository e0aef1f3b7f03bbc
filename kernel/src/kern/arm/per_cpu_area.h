#pragma once
// The static per-CPU area: the kernel's linker script gathers every
// variable of the section below between the two symbols.

#define PER_CPU_SECTION ".per_cpu.data"

extern "C" char _per_cpu_data_start[];
extern "C" char _per_cpu_data_end[];

[[nodiscard]] inline char *per_cpu_area_start() { return _per_cpu_data_start; }
[[nodiscard]] inline char *per_cpu_area_end() { return _per_cpu_data_end; }
