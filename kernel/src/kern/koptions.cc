#include "koptions.h"

// The boot loader finds the record by its program header and fills it in;
// external linkage keeps the compiler from folding the shipped values.
__attribute__((section(".koptions"), used))
Qk_kernel_options::Options kernel_options =
  { Qk_kernel_options::Magic, Qk_kernel_options::Version_current, 0, 0, {}, 0, {}, 0, 0 };

Qk_kernel_options::Options const *Koptions::o()
{
  return &kernel_options;
}
