/*
 * Computes MD5 incrementally: update() collects input in a 64-byte buffer and hands each full one
 * to block(), which mixes it into the four state words. finish() sends padding and length through
 * update() too, so the last block takes the same path. That alters the state, so an object yields
 * one digest; hex() uses a new object per call.
 */
#include "md5.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr uint32_t K[64] = {
  0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
  0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
  0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
  0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
  0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
  0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
  0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
  0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

constexpr unsigned Shift[64] = {
  7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
  5, 9, 14, 20, 5, 9, 14, 20, 5, 9, 14, 20, 5, 9, 14, 20,
  4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
  6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21,
};

// n must be from 1 to 31, because at 0 the right shift by 32 would be undefined. Shift holds
// values from 4 to 23.
constexpr uint32_t rotl(uint32_t v, unsigned n) { return (v << n) | (v >> (32 - n)); }

}

Md5::Md5() : _state{0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476} {}

void Md5::block(const uint8_t *p)
{
  uint32_t m[16];
  // Assembles little-endian words whatever the host's byte order. The top byte is widened first
  // because it could overflow a signed int when shifted by 24.
  for (unsigned i = 0; i < 16; ++i)
    m[i] = p[4 * i] | p[4 * i + 1] << 8 | p[4 * i + 2] << 16 | uint32_t(p[4 * i + 3]) << 24;

  uint32_t a = _state[0], b = _state[1], c = _state[2], d = _state[3];
  for (unsigned i = 0; i < 64; ++i)
    {
      uint32_t f;
      unsigned g;
      if (i < 16)
        { f = (b & c) | (~b & d); g = i; }
      else if (i < 32)
        { f = (d & b) | (~d & c); g = (5 * i + 1) % 16; }
      else if (i < 48)
        { f = b ^ c ^ d; g = (3 * i + 5) % 16; }
      else
        { f = c ^ (b | ~d); g = (7 * i) % 16; }
      uint32_t t = d;
      d = c;
      c = b;
      b = b + rotl(a + f + K[i] + m[g], Shift[i]);
      a = t;
    }
  _state[0] += a;
  _state[1] += b;
  _state[2] += c;
  _state[3] += d;
}

void Md5::update(const uint8_t *data, size_t size)
{
  _length += size;
  while (size)
    {
      size_t n = std::min(size, sizeof(_buffer) - _fill);
      std::memcpy(_buffer + _fill, data, n);
      _fill += n;
      data += n;
      size -= n;
      if (_fill == sizeof(_buffer))
        {
          block(_buffer);
          _fill = 0;
        }
    }
}

std::array<uint8_t, 16> Md5::finish()
{
  // Taken before the padding passes through update(), which adds to _length.
  uint64_t bits = _length * 8;
  uint8_t pad[72] = {0x80};
  // Pads to 56 bytes modulo 64, leaving 8 for the length. With _fill at 55, pad_len is 1 and 9
  // bytes complete the block; at 56, pad_len is 64 and all 72 bytes of pad are used, completing a
  // second block.
  size_t pad_len = (_fill < 56 ? 56 : 120) - _fill;
  for (unsigned i = 0; i < 8; ++i)
    pad[pad_len + i] = uint8_t(bits >> (8 * i));
  update(pad, pad_len + 8);

  std::array<uint8_t, 16> digest;
  for (unsigned i = 0; i < 16; ++i)
    digest[i] = uint8_t(_state[i / 4] >> (8 * (i % 4)));
  return digest;
}

std::string Md5::hex(const uint8_t *data, size_t size)
{
  Md5 m;
  m.update(data, size);
  static constexpr char Digits[] = "0123456789abcdef";
  std::string s;
  for (uint8_t b : m.finish())
    {
      s += Digits[b >> 4];
      s += Digits[b & 0xf];
    }
  return s;
}
