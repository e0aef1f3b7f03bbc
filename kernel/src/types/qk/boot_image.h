#pragma once
// The boot image's module payload as the image tool writes it and the boot
// loader reads it: image information, module header and module records.
// All fields are little-endian; 64-bit fields hold 32-bit addresses.

#include <stddef.h>
#include <stdint.h>

namespace Qk::Boot_image {

inline constexpr char Image_info_magic[32] = "<< Vexa Bootstrap Image Info >>";
inline constexpr char Mod_header_magic[] = "<< Vexa-bootstrap-modinfo-hdr >>";
inline constexpr char Mod_info_magic[] = "<< Vexa-bootstrap-modinfo-mod >>";
static_assert(sizeof(Mod_header_magic) == 33 && sizeof(Mod_info_magic) == 33);

inline constexpr uint32_t Image_info_version = 2;
inline constexpr unsigned Mod_header_payload_offset = 0x180;

// Filled by the image tool after linking; may be unaligned: read and written
// byte by byte.
struct __attribute__((packed)) Image_info
{
  char magic[32];
  uint32_t crc32;
  uint32_t version;
  uint64_t flags;
  uint64_t start_of_binary;
  uint64_t end_of_binary;
  uint64_t module_data_start;
  uint64_t bin_addr_end_bin;
  uint64_t module_header;   // offset from start_of_binary
  uint64_t attrs;           // offset from start_of_binary
};
static_assert(sizeof(Image_info) == 96);
static_assert(offsetof(Image_info, version) == 36);
static_assert(offsetof(Image_info, start_of_binary) == 48);
static_assert(offsetof(Image_info, module_header) == 80);
static_assert(offsetof(Image_info, attrs) == 88);

enum Mod_info_flags : uint32_t
{
  Mod_info_flag_mod_unspec = 0,
  Mod_info_flag_mod_kernel = 1,
  Mod_info_flag_mod_pager0 = 2,
  Mod_info_flag_mod_roottask = 3,
  Mod_info_flag_mod_mask = 7,
  Mod_info_flag_relative_addressing = 0,
  Mod_info_flag_direct_addressing = 0x10,
};

inline constexpr uint32_t Mod_info_flag_direct_addressing_hdr = 0x10;

struct Mod_header
{
  char magic[32];
  uint32_t num_mods;
  uint32_t flags;
  uint64_t mbi_cmdline;
  uint64_t mods;
};
static_assert(sizeof(Mod_header) == 56);
static_assert(offsetof(Mod_header, num_mods) == 32);
static_assert(offsetof(Mod_header, mbi_cmdline) == 40);
static_assert(offsetof(Mod_header, mods) == 48);

struct Mod_info
{
  char magic[32];
  uint64_t flags;
  uint64_t start;
  uint32_t size;
  uint32_t size_uncompressed;
  uint64_t name;
  uint64_t cmdline;
  uint64_t md5sum_compr;
  uint64_t md5sum_uncompr;
  uint64_t attrs;
};
static_assert(sizeof(Mod_info) == 96);
static_assert(offsetof(Mod_info, flags) == 32);
static_assert(offsetof(Mod_info, start) == 40);
static_assert(offsetof(Mod_info, size) == 48);
static_assert(offsetof(Mod_info, name) == 56);
static_assert(offsetof(Mod_info, cmdline) == 64);
static_assert(offsetof(Mod_info, md5sum_compr) == 72);
static_assert(offsetof(Mod_info, attrs) == 88);

// Attribute block at the payload start: "ATTR", then records
// {0x80, key length, value length, key, value}, ended by a 0 byte.
inline constexpr char Attr_magic[4] = {'A', 'T', 'T', 'R'};
inline constexpr uint8_t Attr_record = 0x80;

} // namespace Qk::Boot_image
