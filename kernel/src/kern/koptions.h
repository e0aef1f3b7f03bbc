#pragma once
// The kernel-options record inside the kernel image, filled by the boot
// loader; the kernel only reads it.

#include "qk/kernel_options.h"

namespace Koptions {
[[nodiscard]] Qk_kernel_options::Options const *o();
}
