#pragma once
// The kernel's fatal paths and warnings.

#include "types.h"

[[noreturn]] void panic(char const *fmt, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void assert_fail(char const *expr, char const *file, unsigned line, void *caller);

#undef assert
#define assert(expr)                                                      \
  (__builtin_expect(!!(expr), 1)                                          \
     ? (void)0                                                            \
     : assert_fail(#expr, __FILE__, __LINE__, __builtin_return_address(0)))

// A warning: the kernel goes on.
#define WARN(fmt, ...) printf("\n\e[31mKERNEL\e[m: Warning: " fmt __VA_OPT__(,) __VA_ARGS__)
