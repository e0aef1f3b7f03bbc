#pragma once
// The memory that holds the root pager's bookkeeping: a free list of
// blocks, each holding {next, size} in its first two words, kept in address
// order with neighbours merged.

#include <stddef.h>
#include <stdint.h>

class Memory_pool
{
public:
  static constexpr size_t Page_size = 4096;

  // Memory given to the pool for good: counted in total().
  void add(void *block, size_t size);
  // A block back from its user: not counted again.
  void free(void *block, size_t size);
  // A whole 4 KiB-aligned page out of the first block that holds one; the
  // block's remainders stay in the list. Null when there is none.
  [[nodiscard]] void *take_page();

  // Bytes ever given to the pool.
  [[nodiscard]] size_t total() const { return _total; }
  // Bytes in the free blocks.
  [[nodiscard]] size_t available() const;

private:
  struct Block
  {
    Block *next;
    size_t size;
  };

  Block *_head = nullptr;
  size_t _total = 0;
};

// Gives the pool the program's own static 4 KiB page, so that the first
// map nodes need no managed memory.
void memory_pool_seed(Memory_pool &pool);
