#pragma once
// What the boot loader's units share: the fatal path, the global memory
// lists and the command-line helpers.

#include <stdint.h>
#include "memory.h"
#include "qk/kernel_options.h"

[[noreturn]] void panic(char const *fmt, ...) __attribute__((format(printf, 1, 2)));
// exit ignores its code; both end in the key-press reboot.
extern "C" [[noreturn]] void exit(int code);
extern "C" [[noreturn]] void _exit(int code);

#undef assert
#define assert(expr) \
  ((expr) ? (void)0 : __assert(#expr, __FILE__, __LINE__, __func__))
[[noreturn]] void __assert(char const *expr, char const *file, int line,
                           char const *function);

extern Region_list *ram;
extern Region_list *regions;
extern Memory *mem_manager;

// The boot loader's own image: [_start, _end).
extern "C" char _start[];
extern "C" char _end[];

// Position of `option` in `cmdline` at the start of the line or after white
// space, or null; null for a null `cmdline`.
[[nodiscard]] char const *check_arg(char const *cmdline, char const *option);
[[nodiscard]] char const *check_arg_str(char const *cmdline, char const *option);

// Number with base prefix (0x hex, leading 0 octal, else decimal) and an
// optional K/M/G suffix, in 64 bits. Returns 1 on error (value 0xffffffff),
// else 0.
[[nodiscard]] int parse_memvalue(char const *s, uint64_t *value, char **end);

inline constexpr uint64_t No_ram_limit = ~0ull;
// The combined-size limit of the RAM list in bytes from "-maxmem=" and a
// decimal number of MiB; No_ram_limit without one or when the value is
// empty or not decimal.
[[nodiscard]] uint64_t maxmem_limit(char const *cmdline);

// Entry addresses that the boot sequence collects for the KIP (0: absent).
struct boot_info_t
{
  uint32_t kernel_start;
  uint32_t pager0_start;
  uint32_t roottask_start;
  uint32_t mbi_low;
  uint32_t mbi_high;
};

// The console UART for the kernel, as the platform found it, and the
// options flags that go with it; copied into the kernel options at the end.
extern Qk_kernel_options::Uart kuart;
extern uint32_t kuart_flags;
