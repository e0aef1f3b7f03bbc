#pragma once
// The debugger's own small heap for the disassembler and the regular
// expressions: a fixed pool of 16 pages, blocks of eight size classes cut
// from whole pages, and runs of pages for anything larger. Not locked: it
// is used only while every other CPU is stopped.

#include <stddef.h>

#include "types.h"

class Simple_heap
{
public:
  static constexpr unsigned Page_size = 4096;
  static constexpr unsigned Pages = 16;
  static constexpr unsigned Pool_size = Pages * Page_size;
  static constexpr unsigned Header_size = 8;
  static constexpr unsigned Min_class = 16;
  static constexpr unsigned Max_class = 2048;
  static constexpr unsigned Classes = 8;

  // pool: Pool_size bytes, page aligned.
  explicit Simple_heap(void *pool);

  // Zeroed memory, or null.
  [[nodiscard]] void *malloc(size_t n);
  [[nodiscard]] void *calloc(size_t count, size_t size);
  [[nodiscard]] void *realloc(void *p, size_t n);
  void free(void *p);

  // Bit n set: page n is free.
  [[nodiscard]] Unsigned32 free_pages() const { return _free_pages; }

private:
  struct Block
  {
    Block *next;  // free-list link; null while allocated
    size_t size;  // the class size, or the bytes of a page run
  };
  static_assert(sizeof(Block) == Header_size);

  // The class that holds n bytes with the header; n + 8 <= Max_class.
  [[nodiscard]] static unsigned class_index(size_t n);
  // The pages a run of n bytes with the header takes; more than Pages for
  // a request the pool can never hold.
  [[nodiscard]] static size_t run_pages(size_t n);
  // The first page of the lowest run of `pages` free pages, or -1.
  [[nodiscard]] int find_run(size_t pages) const;
  // pages < 32.
  [[nodiscard]] static constexpr Unsigned32 run_mask(size_t pages, unsigned first)
  { return ((Unsigned32(1) << pages) - 1) << first; }
  [[nodiscard]] Block *page_block(unsigned page) const;
  [[nodiscard]] unsigned page_of(Block const *b) const;
  [[nodiscard]] Block *alloc_class(unsigned index);

  unsigned char *_pool;
  Unsigned32 _free_pages;
  Block *_lists[Classes];
};

// The heap the debugger's libraries take their memory from.
[[nodiscard]] void *simple_heap_malloc(size_t n);
[[nodiscard]] void *simple_heap_calloc(size_t count, size_t size);
[[nodiscard]] void *simple_heap_realloc(void *p, size_t n);
void simple_heap_free(void *p);
// Hands the pool to the heap (once, at start-up).
void simple_heap_init(void *pool);
