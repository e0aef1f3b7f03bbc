/*
 * Lays out a 344-byte header and the memory descriptors it leads to. What lies outside the header
 * is found through offsets stored in it: mem_descs() and version_string() add them to the header's
 * own address, so they work on the header in its page, not on a copy of it. A Mem_desc holds a
 * range in 1 KiB steps, which frees the low bits of its start word for the type.
 */
#pragma once
// The kernel interface page: one 4 KiB page inside the kernel image that the
// boot loader fills, the kernel completes and the first user tasks read.

#include <stddef.h>
#include <stdint.h>

namespace Qk::Kip {

inline constexpr uint32_t Magic = 0x4BE66B51;              // "Qk\xe6K"
inline constexpr uint32_t Version_template = 0x87034444;
inline constexpr uint32_t Version_tessel = 0x87004444;     // QK_KIP_VERSION_TESSEL
// Leaves bits 16-23 out of the comparison, so Version_template 0x87034444 masks to 0x87004444 and
// matches.
inline constexpr uint32_t Version_tessel_mask = 0xff00ffff; // QK_KIP_VERSION_TESSEL_MASK
inline constexpr unsigned Header_size = 344;
inline constexpr unsigned Mem_desc_offset = 0x210;
// 64 slots of 8 bytes take 0x200 bytes, so the table ends at 0x210 + 0x200 = 0x410, where the
// version strings begin; more slots would overlap them.
inline constexpr unsigned Mem_desc_slots = 64;
inline constexpr unsigned Version_strings_offset = 0x410;
inline constexpr unsigned Clock_us_code = 0x900;
inline constexpr unsigned Clock_ns_code = 0x980;

[[nodiscard]] constexpr bool is_tessel_version(uint32_t version)
{ return (version & Version_tessel_mask) == Version_tessel; }

enum class Mem_type : uint8_t
{
  Undefined = 0,
  Conventional = 1,
  Reserved = 2,
  Dedicated = 3,
  Shared = 4,
  Info = 13,
  Bootloader = 14,
  Arch = 15,
};

// Two words: start with type (bits 0-3), sub type (bits 4-7) and the virtual
// bit 9; inclusive end with the low 10 bits all ones.
struct Mem_desc
{
  uint32_t l;
  uint32_t h;

  static constexpr uint32_t Virtual_bit = 0x200;

  // Reads back as Undefined with the range 0 to 0x3ff, because end() sets the low bits; tell an
  // empty entry by its type.
  constexpr Mem_desc() : l(0), h(0) {}
  // Rounds outward to 1 KiB: start 0x1234 becomes 0x1000, end 0x2000 becomes 0x23ff. Pass the last
  // byte, 0x1fff, for a range that stops below 0x2000, or it gains a block.
  constexpr Mem_desc(uint32_t start, uint32_t end, Mem_type t, unsigned sub = 0,
                     bool virt = false)
  : l((start & ~0x3ffu) | (static_cast<uint32_t>(t) & 0xf) | ((sub & 0xf) << 4)
      | (virt ? Virtual_bit : 0)),
    h(end | 0x3ffu)
  {}

  [[nodiscard]] constexpr uint32_t start() const { return l & ~0x3ffu; }
  [[nodiscard]] constexpr uint32_t end() const { return h | 0x3ffu; }
  [[nodiscard]] constexpr Mem_type type() const { return static_cast<Mem_type>(l & 0xf); }
  [[nodiscard]] constexpr unsigned sub_type() const { return (l >> 4) & 0xf; }
  [[nodiscard]] constexpr bool is_virtual() const { return l & Virtual_bit; }
};
static_assert(sizeof(Mem_desc) == 8);

} // namespace Qk::Kip

struct qk_kip_platform_info
{
  char name[16];
  uint32_t is_mp;
  struct
  {
    struct
    {
      uint32_t MIDR, CTR, TCMTR, TLBTR, MPIDR, REVIDR;
      uint32_t ID_PFR[2], ID_DFR0, ID_AFR0, ID_MMFR[4], ID_ISAR[6];
    } cpuinfo;
  } arch;
};
static_assert(sizeof(qk_kip_platform_info) == 100);

struct qk_kernel_info_t
{
  uint32_t magic;
  uint32_t version;
  // Counted in units of 16 bytes to fit one byte: offset 0x410 is 0x41 here.
  uint8_t offset_version_strings;
  uint8_t fill0[3];
  uint8_t kip_sys_calls;
  uint8_t fill1[3];
  uint32_t scheduler_granularity;
  uint32_t _res00[3];
  uint32_t pager0_esp;
  uint32_t pager0_eip;
  uint32_t _res01[2];
  uint32_t pager1_esp;
  uint32_t pager1_eip;
  uint32_t _res02[2];
  uint32_t root_esp;
  uint32_t root_eip;
  uint32_t _res03[2];
  uint32_t _res50;
  // Table offset in the upper 16 bits, descriptor count in the lower: 0x02100040 means 64
  // descriptors at 0x210.
  uint32_t mem_info;
  uint32_t _res58[2];
  uint32_t _res04[16];
  volatile uint64_t _clock_val;
  uint32_t _res05[2];
  uint32_t frequency_cpu;
  uint32_t frequency_bus;
  uint32_t _res06[10];
  uint32_t user_ptr;
  uint32_t vhw_offset;
  uint32_t _res07[2];
  qk_kip_platform_info platform_info;
  // Fills 0xf0 + 100 = 340 up to 344, a multiple of the 8-byte alignment of _clock_val.
  uint32_t _pad;

  [[nodiscard]] unsigned mem_desc_offset() const { return mem_info >> 16; }
  [[nodiscard]] unsigned num_mem_descs() const { return mem_info & 0xffff; }
  [[nodiscard]] Qk::Kip::Mem_desc *mem_descs()
  { return reinterpret_cast<Qk::Kip::Mem_desc *>(reinterpret_cast<char *>(this) + mem_desc_offset()); }
  [[nodiscard]] char *version_string()
  { return reinterpret_cast<char *>(this) + 16u * offset_version_strings; }
};

static_assert(sizeof(qk_kernel_info_t) == Qk::Kip::Header_size);
static_assert(offsetof(qk_kernel_info_t, scheduler_granularity) == 0x10);
static_assert(offsetof(qk_kernel_info_t, pager0_esp) == 0x20);
static_assert(offsetof(qk_kernel_info_t, pager0_eip) == 0x24);
static_assert(offsetof(qk_kernel_info_t, pager1_esp) == 0x30);
static_assert(offsetof(qk_kernel_info_t, root_esp) == 0x40);
static_assert(offsetof(qk_kernel_info_t, root_eip) == 0x44);
static_assert(offsetof(qk_kernel_info_t, mem_info) == 0x54);
static_assert(offsetof(qk_kernel_info_t, _clock_val) == 0xa0);
static_assert(offsetof(qk_kernel_info_t, frequency_cpu) == 0xb0);
static_assert(offsetof(qk_kernel_info_t, user_ptr) == 0xe0);
static_assert(offsetof(qk_kernel_info_t, vhw_offset) == 0xe4);
static_assert(offsetof(qk_kernel_info_t, platform_info) == 0xf0);
static_assert(offsetof(qk_kernel_info_t, platform_info) + offsetof(qk_kip_platform_info, arch) == 0x104);
