#pragma once
// A linked 32-bit little-endian ARM ELF file held in memory: symbol look-up
// and patching of the bytes behind a link address.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class Elf_image final
{
public:
  // Throws std::runtime_error on a file that is not such an ELF file.
  explicit Elf_image(const std::string &path);

  [[nodiscard]] std::optional<uint32_t> symbol(const std::string &name) const;
  // Throws when the symbol is missing.
  [[nodiscard]] uint32_t required_symbol(const std::string &name) const;

  // Overwrites `size` bytes at link address `addr`; throws unless the whole
  // range lies in the file-backed part of one section.
  void patch(uint32_t addr, const void *data, uint32_t size);
  [[nodiscard]] std::vector<uint8_t> read(uint32_t addr, uint32_t size) const;

  void save() const;

private:
  [[nodiscard]] uint32_t file_offset(uint32_t addr, uint32_t size) const;
  template<typename T> [[nodiscard]] T at(uint32_t offset) const;

  std::string _path;
  std::vector<uint8_t> _bytes;
};
