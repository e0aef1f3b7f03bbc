#pragma once
// The kernel's own freestanding formatted output; everything reaches the
// kernel console under the console lock.

#include <stdarg.h>
#include <stddef.h>

extern "C" {
int printf(char const *fmt, ...) __attribute__((format(printf, 1, 2)));
int vprintf(char const *fmt, va_list args);
int puts(char const *s);
int putchar(int c);
int putstr(char const *s);
int putnstr(char const *s, size_t n);
int snprintf(char *buf, size_t size, char const *fmt, ...) __attribute__((format(printf, 3, 4)));
int vsnprintf(char *buf, size_t size, char const *fmt, va_list args);
}
