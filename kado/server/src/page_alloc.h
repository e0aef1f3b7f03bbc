#pragma once
// The root task's one source of memory: a list of free blocks sorted by
// address, filled at start-up with everything the root pager hands out.
// Pages never go back to the root pager.

#include <stddef.h>
#include <stdint.h>

class Page_alloc
{
public:
  static constexpr size_t Page_size = 4096;

  // The program's instance, made on first use.
  [[nodiscard]] static Page_alloc &get();

  // First fit at the alignment (a power of two; below 8 counts as 8);
  // null when no block has room (or for size 0).
  [[nodiscard]] void *alloc(size_t size, size_t align);

  // As much as possible of *size (rounded down to the granularity), at
  // least `min` bytes; *size becomes what was taken.
  [[nodiscard]] void *alloc_max(size_t min, size_t *size, size_t align, size_t granularity);

  // With align_start, a block whose start is not 8-aligned loses its
  // unaligned head; otherwise the size is rounded up to 8.
  void free(void *block, size_t size, bool align_start = false);

  [[nodiscard]] size_t avail() const;
  // One line per free block: start, end and size.
  void dump() const;

  [[nodiscard]] void *alloc_page() { return alloc(Page_size, Page_size); }
  void free_page(void *page) { free(page, Page_size); }

private:
  struct Block
  {
    Block *next;
    size_t size;
  };

  // The aligned start in `b` that leaves room for `size` bytes, or 0.
  [[nodiscard]] static uintptr_t fit(Block const *b, size_t size, size_t align);
  // Takes [start, start + size) out of the block that *link points to.
  void take(Block **link, uintptr_t start, size_t size);

  Block *_first = nullptr;
};
