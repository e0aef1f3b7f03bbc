#pragma once
// How the boot loader prints a module: by the tail of its command line's
// first word.

// Prints at most the last 56 characters of the first word of `cmdline` (the
// word ends at a NUL or a blank); `alt` when `cmdline` is null.
void print_module_name(char const *cmdline, char const *alt);
