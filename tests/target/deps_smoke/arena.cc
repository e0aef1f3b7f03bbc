/*
 * Hands out blocks by moving top_ up the buffer, each behind an 8-byte header that keeps the
 * requested size for reallocate. Releasing a block frees no space until the live count reaches
 * zero, when top_ drops back to 0.
 */
#include "arena.h"

#include <cstring>

void* Arena::allocate(std::size_t size) {
  if (size > size_) {
    return nullptr;
  }
  const std::size_t rounded = (size + kAlign - 1) & ~(kAlign - 1);
  // Room for the header is tested first, so that the second subtraction cannot wrap.
  if (size_ - top_ < kAlign || size_ - top_ - kAlign < rounded) {
    return nullptr;
  }
  unsigned char* header = base_ + top_;
  std::memcpy(header, &size, sizeof size);
  top_ += kAlign + rounded;
  ++live_;
  if (top_ > peak_) {
    peak_ = top_;
  }
  return header + kAlign;
}

void* Arena::reallocate(void* block, std::size_t size) {
  if (block == nullptr) {
    return allocate(size);
  }
  std::size_t old_size;
  std::memcpy(&old_size, static_cast<unsigned char*>(block) - kAlign, sizeof old_size);
  void* moved = allocate(size);
  if (moved == nullptr) {
    return nullptr;
  }
  std::memcpy(moved, block, old_size < size ? old_size : size);
  release(block);
  return moved;
}

void Arena::release(void* block) {
  if (block == nullptr) {
    return;
  }
  if (--live_ == 0) {
    top_ = 0;
  }
}
