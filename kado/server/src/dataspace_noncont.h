#pragma once
// Non-contiguous dataspaces get their memory page by page on first use, so a
// large one costs only what is touched. Pages may be shared copy-on-write
// with another non-contiguous dataspace after a copy between the two.

#include "dataspace.h"

namespace Kado {

class Dataspace_noncont : public Dataspace
{
public:
  // One table entry: the page's address in bits 12-31 (0: no page yet).
  struct Page
  {
    enum : uint32_t { Cow = 4 };  // shared: copy before writing
    uint32_t raw;

    [[nodiscard]] uintptr_t addr() const { return raw & ~0xfffu; }
    [[nodiscard]] bool cow() const { return raw & Cow; }
  };

  // The layout by size; object, tables and pages are charged to the
  // allocator's quota. Throws out of memory.
  [[nodiscard]] static Dataspace_noncont *create(Q_alloc *alloc, uint32_t size, uint32_t flags);

  // The entry of the page that holds the offset; never allocates, so an
  // entry that does not exist yet may be a shared empty one.
  [[nodiscard]] virtual Page &page(uint64_t offset) = 0;
  // The same, creating missing tables on the way.
  [[nodiscard]] virtual Page &alloc_page(uint64_t offset) = 0;

  // The entry with a page for these map flags: allocated when missing,
  // copied first when shared and written.
  Page &page_for(uint64_t offset, unsigned map_flags);

  // Drops this dataspace's reference to the page; clients lose their
  // mappings of it first, and a page nobody holds goes back.
  void free_page(Page &e);

  // Makes the page at `dst_offset` the same page as the source's, shared
  // copy-on-write (both offsets page aligned).
  void share_page(uint64_t dst_offset, Dataspace_noncont *src, uint64_t src_offset);

  int map_fpage(uint64_t offset, unsigned flags, uint32_t hot_spot, uint32_t min, uint32_t max,
                Fpage_at *res) override;
  int span_at(uint64_t offset, unsigned access, Span *res) override;
  int pre_allocate(uint64_t offset, uint64_t size, unsigned rights) override;
  bool is_static() const override { return false; }
  int clear(uint64_t offset, uint64_t size) override;

protected:
  Dataspace_noncont(Q_alloc *alloc, uint32_t size, uint32_t flags)
  : Dataspace(size, flags | F_count_refs, 12), _alloc(alloc)
  {}

  // Zero-filled table memory charged to the quota; throws out of memory.
  [[nodiscard]] void *alloc_table(size_t bytes, size_t align);
  void free_table(void *table, size_t bytes);
  void free_pages(Page *table, unsigned n);

  Q_alloc *_alloc;
};

// Up to one page: its entry lives in the object.
class Mem_one_page final : public Dataspace_noncont
{
public:
  Mem_one_page(Q_alloc *alloc, uint32_t size, uint32_t flags)
  : Dataspace_noncont(alloc, size, flags)
  {}
  ~Mem_one_page() override { free_pages(&_page, 1); }

  Page &page(uint64_t) override { return _page; }
  Page &alloc_page(uint64_t) override { return _page; }

private:
  Page _page = { 0 };
};

// Up to 4 MiB: one table of entries.
class Mem_small final : public Dataspace_noncont
{
public:
  static constexpr uint32_t Max_size = 4u << 20;

  Mem_small(Q_alloc *alloc, uint32_t size, uint32_t flags);
  ~Mem_small() override;

  Page &page(uint64_t offset) override { return _table[offset >> 12]; }
  Page &alloc_page(uint64_t offset) override { return _table[offset >> 12]; }

  [[nodiscard]] size_t table_bytes() const;

private:
  Page *_table;
};

// Above 4 MiB: a first level of pointers to 4 KiB tables of 1024 entries,
// each made when an offset in it is first touched.
class Mem_big final : public Dataspace_noncont
{
public:
  Mem_big(Q_alloc *alloc, uint32_t size, uint32_t flags);
  ~Mem_big() override;

  Page &page(uint64_t offset) override;
  Page &alloc_page(uint64_t offset) override;

  [[nodiscard]] size_t first_level_bytes() const;
  [[nodiscard]] bool has_second_level(uint64_t offset) const { return _first[offset >> 22]; }

private:
  Page **_first;
};

} // namespace Kado
