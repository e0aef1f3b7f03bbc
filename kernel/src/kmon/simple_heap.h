#pragma once
// The debugger's own small heap for the disassembler: 16 pages of 4 KiB
// from one pool, eight size classes of 16 to 2048 bytes and runs of whole
// pages. It takes no lock: only the debugger uses it, with every other CPU
// stopped.

#include <stddef.h>

#include "types.h"

class Simple_heap
{
public:
  static constexpr unsigned Pages = 16;
  static constexpr size_t Page_size = 4096;
  static constexpr size_t Pool_size = Pages * Page_size;
  static constexpr size_t Header = 8;
  static constexpr size_t Max_class = 2048;

  // The pool: Pool_size bytes at mem, page aligned.
  void init(void *mem);

  [[nodiscard]] void *malloc(size_t n);
  [[nodiscard]] void *calloc(size_t count, size_t size);
  [[nodiscard]] void *realloc(void *p, size_t n);
  void free(void *p);

  [[nodiscard]] Mword free_pages() const { return _free; }

private:
  struct Block
  {
    Block *next;  // free-list link; 0 while allocated
    size_t size;  // the class size, or the bytes of a page run
  };

  [[nodiscard]] static unsigned class_of(size_t total);
  [[nodiscard]] int find_run(unsigned pages) const;
  [[nodiscard]] char *page(unsigned n) const { return _pool + n * Page_size; }
  [[nodiscard]] unsigned page_of(void const *p) const
  { return unsigned((static_cast<char const *>(p) - _pool) / Page_size); }
  [[nodiscard]] static Mword run_mask(unsigned pages, unsigned first)
  { return ((Mword(1) << pages) - 1) << first; }

  char *_pool = nullptr;
  Mword _free = 0;  // bit n: page n is free
  Block *_lists[8] = {};
};
