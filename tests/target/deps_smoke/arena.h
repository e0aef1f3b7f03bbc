// A bump allocator over a caller's buffer, standing in for the memory
// functions that the kernel will hand to the libraries. It counts live
// blocks so that a test can see everything given back; once none is live it
// starts over from the bottom.
#pragma once

#include <cstddef>

class Arena final {
public:
  constexpr Arena(unsigned char* base, std::size_t size) : base_(base), size_(size) {}

  [[nodiscard]] void* allocate(std::size_t size);
  [[nodiscard]] void* reallocate(void* block, std::size_t size);
  void release(void* block);

  std::size_t live() const { return live_; }
  std::size_t peak() const { return peak_; }

private:
  static constexpr std::size_t kAlign = 8;  // also the size of a block's header

  unsigned char* base_;
  std::size_t size_;
  std::size_t top_ = 0;
  std::size_t live_ = 0;
  std::size_t peak_ = 0;
};
