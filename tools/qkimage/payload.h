#pragma once
// The module payload of a boot image: attribute block, module header,
// module records, their strings and the module bytes, laid out as the boot
// loader reads them from its .data.m section.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct Payload_module
{
  uint32_t kind;            // Qk::Boot_image::Mod_info_flags module kind
  std::string cmdline;      // its first word names the module
  std::vector<uint8_t> bytes;
};

using Payload_attributes = std::vector<std::pair<std::string, std::string>>;

// Throws std::runtime_error when the inputs do not fit the format.
[[nodiscard]] std::vector<uint8_t>
build_payload(const std::string &boot_cmdline, const std::vector<Payload_module> &modules,
              const Payload_attributes &attributes);

// The attributes an image of this board carries, dated at `epoch`.
[[nodiscard]] Payload_attributes board_attributes(long long epoch);
