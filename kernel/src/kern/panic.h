#pragma once
// The kernel's fatal paths and warnings.

#include "types.h"

[[noreturn]] void panic(char const *fmt, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void assert_fail(char const *expr, char const *file, unsigned line, void *caller);

// Fatal assertions, printed with a text, a source path and the line:
// - assert(expr): an internal invariant; the text is the expression, the
//   path this file's.
// - assert_as(expr, text): the text is the system's own, fixed whatever
//   the expression here reads; the path is this file's.
// - assert_at(expr, text, path): text and source path are both the
//   system's own, fixed whatever file checks them.
#undef assert
#define assert(expr) assert_at(expr, #expr, __FILE__)
#define assert_as(expr, text) assert_at(expr, text, __FILE__)
#define assert_at(expr, text, path)                                       \
  (__builtin_expect(!!(expr), 1)                                          \
     ? (void)0                                                            \
     : assert_fail(text, path, __LINE__, __builtin_return_address(0)))

// A warning: the kernel goes on.
#define WARN(fmt, ...) printf("\n\e[31mKERNEL\e[m: Warning: " fmt __VA_OPT__(,) __VA_ARGS__)
