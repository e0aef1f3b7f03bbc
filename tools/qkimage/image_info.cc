/*
 * Collects link symbols, checks their order and the module header's magic, and only then patches
 * two places in the image: the information record and the header word with the image's end. The
 * changes stay in the Elf_image's memory, so the caller has to save it. A failed check throws
 * before the first patch.
 */
#include "image_info.h"

#include "elf_image.h"

#include <qk/boot_image.h>

#include <cstring>
#include <stdexcept>

using namespace Qk::Boot_image;

namespace {

// The image header's word that holds the end of the whole image.
constexpr uint32_t Header_end_word = 0x2c;

}

void fill_image_info(Elf_image &elf)
{
  const uint32_t start = elf.required_symbol("_start");
  const uint32_t code_end = elf.required_symbol("_bootstrap_code_end");
  const uint32_t data_start = elf.required_symbol("_module_data_start");
  const uint32_t image_end = elf.required_symbol("_image_end");
  const uint32_t info_addr = elf.required_symbol("image_info");
  if (!(start < code_end && code_end <= data_start && data_start < image_end))
    throw std::runtime_error("image symbols out of order (_start, _bootstrap_code_end, "
                             "_module_data_start, _image_end)");

  const uint32_t header = data_start + Mod_header_payload_offset;
  auto magic = elf.read(header, sizeof(Mod_header::magic));
  if (std::memcmp(magic.data(), Mod_header_magic, magic.size()) != 0)
    throw std::runtime_error("no module header at payload offset 0x180");

  Image_info info{};
  std::memcpy(info.magic, Image_info_magic, sizeof(info.magic));
  info.crc32 = 0;
  info.version = Image_info_version;
  info.flags = 0;
  info.start_of_binary = start;
  info.end_of_binary = code_end;
  info.module_data_start = data_start;
  // The address of the end word, not the end itself; the last patch below stores image_end there.
  info.bin_addr_end_bin = start + Header_end_word;
  // This field and attrs are distances from _start, unlike the link addresses above: with start
  // 0x01000000 and data_start 0x01001000, attrs is 0x1000.
  info.module_header = header - start;
  info.attrs = data_start - start;
  elf.patch(info_addr, &info, sizeof(info));
  elf.patch(start + Header_end_word, &image_end, sizeof(image_end));
}
