#pragma once
// The module information that the boot loader hands to the root task through
// the KIP's user_ptr.

#include <stddef.h>
#include <stdint.h>

struct qkutil_qkmod_mod
{
  uint64_t flags;      // module kind
  uint64_t mod_start;
  uint64_t mod_end;    // exclusive
  uint64_t cmdline;    // 0: none
};
static_assert(sizeof(qkutil_qkmod_mod) == 32);
static_assert(offsetof(qkutil_qkmod_mod, mod_start) == 8);
static_assert(offsetof(qkutil_qkmod_mod, mod_end) == 16);
static_assert(offsetof(qkutil_qkmod_mod, cmdline) == 24);

struct qkutil_qkmod_info
{
  uint64_t flags;
  uint64_t cmdline;
  uint64_t mods_addr;
  uint32_t mods_count;
  uint32_t _pad;
  uint64_t vbe_ctrl_info;
  uint64_t vbe_mode_info;
};
static_assert(sizeof(qkutil_qkmod_info) == 48);
static_assert(offsetof(qkutil_qkmod_info, mods_addr) == 16);
static_assert(offsetof(qkutil_qkmod_info, mods_count) == 24);
static_assert(offsetof(qkutil_qkmod_info, vbe_ctrl_info) == 32);

namespace Qk {
inline constexpr unsigned Max_boot_modules = 128;
}
