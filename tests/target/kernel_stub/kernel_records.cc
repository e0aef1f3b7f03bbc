/*
 * Defines the two boot records, each in its own section and constant-initialised, so the image
 * already carries their templates before any code runs.
 */
#include "kernel_records.h"

#ifndef QK_TEST_OPTIONS_VERSION
#define QK_TEST_OPTIONS_VERSION Qk_kernel_options::Version_current
#endif

namespace {

constexpr Qk_kernel_options::Options options_template()
{
  Qk_kernel_options::Options o{};
  o.magic = Qk_kernel_options::Magic;
  o.version = QK_TEST_OPTIONS_VERSION;
  return o;
}

}

__attribute__((section(".kip"), aligned(4096), used))
constinit Kip_page kip_page;

__attribute__((section(".koptions"), aligned(8), used))
constinit Qk_kernel_options::Options kernel_options = options_template();
