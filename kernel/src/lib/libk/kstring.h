#pragma once
// The memory and string functions of the kernel, which links no C library.

#include <stddef.h>

extern "C" {
void *memcpy(void *dst, void const *src, size_t n);
void *memmove(void *dst, void const *src, size_t n);
void *memset(void *dst, int c, size_t n);
int memcmp(void const *a, void const *b, size_t n);
size_t strlen(char const *s);
int strcmp(char const *a, char const *b);
int strncmp(char const *a, char const *b, size_t n);
char *strcpy(char *dst, char const *src);
char *strncpy(char *dst, char const *src, size_t n);
char *strchr(char const *s, int c);
char *strrchr(char const *s, int c);
char *strstr(char const *haystack, char const *needle);
}
