#pragma once
// Host stand-in for the static per-CPU area: the host linker bounds a
// section whose name is an identifier with __start_ and __stop_ symbols.

#define PER_CPU_SECTION "per_cpu_data"

extern "C" char __start_per_cpu_data[];
extern "C" char __stop_per_cpu_data[];

[[nodiscard]] inline char *per_cpu_area_start() { return __start_per_cpu_data; }
[[nodiscard]] inline char *per_cpu_area_end() { return __stop_per_cpu_data; }
