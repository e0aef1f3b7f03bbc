#pragma once
// Turns the kernel's command line into the kernel-options record.

#include "qk/kernel_options.h"

// Sets flags and value fields of `options`; a null command line sets none.
void kcmdline_parse(char const *cmdline, Qk_kernel_options::Options *options);
