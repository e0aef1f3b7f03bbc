#pragma once
// MD5 digest of a byte string, for the module records' checksum strings.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

class Md5 final
{
public:
  Md5();

  void update(const uint8_t *data, size_t size);
  // Ends the digest; the object must not be updated afterwards.
  [[nodiscard]] std::array<uint8_t, 16> finish();

  // 32 lower-case hexadecimal digits of the digest of the bytes.
  [[nodiscard]] static std::string hex(const uint8_t *data, size_t size);

private:
  void block(const uint8_t *p);

  uint32_t _state[4];
  uint64_t _length = 0;
  uint8_t _buffer[64];
  size_t _fill = 0;
};
