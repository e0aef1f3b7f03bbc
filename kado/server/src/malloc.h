#pragma once
// Small-object allocators: 4 KiB pages cut into objects of 16 to 1024 bytes
// for the root task's own data, each container charging its pages to a
// quota of its own.

#include <stddef.h>
#include <stdint.h>

#include "page_alloc.h"
#include "quota.h"

namespace Kado {

class Malloc_container;

// One page of objects of one size class; the header at its start, the
// objects from its end downward.
class Malloc_page
{
public:
  static constexpr unsigned Min_class = 4;
  static constexpr unsigned Max_class = 10;
  static constexpr uint8_t No_free = 255;
  static constexpr size_t Header = 12;

  Malloc_page(Malloc_container *owner, unsigned size_class);

  [[nodiscard]] static Malloc_page *of(void const *block)
  { return reinterpret_cast<Malloc_page *>(uintptr_t(block) & ~uintptr_t(Page_alloc::Page_size - 1)); }

  [[nodiscard]] void *alloc();
  void free(void *block);

  [[nodiscard]] char *start_data() { return end_data() - _capacity * obj_size(); }
  [[nodiscard]] char *end_data() { return reinterpret_cast<char *>(this) + Page_alloc::Page_size; }
  [[nodiscard]] size_t obj_size() const { return size_t(1) << _size_class; }
  [[nodiscard]] unsigned size_class() const { return _size_class; }
  [[nodiscard]] unsigned capacity() const { return _capacity; }
  [[nodiscard]] unsigned in_use() const { return _in_use; }
  [[nodiscard]] bool has_free() const { return _first_free != No_free; }

  Malloc_page *next = nullptr;
  Malloc_container *owner;

private:
  [[nodiscard]] char *obj(unsigned j) { return end_data() - (j + 1) * obj_size(); }

  uint8_t _size_class;
  uint8_t _capacity;
  uint8_t _first_free;
  uint8_t _in_use = 0;
};
static_assert(sizeof(Malloc_page) == Malloc_page::Header);

class Malloc_container
{
public:
  explicit Malloc_container(Page_alloc &pages = Page_alloc::get()) : _page_source(pages) {}
  Malloc_container(Malloc_container const &) = delete;
  Malloc_container &operator=(Malloc_container const &) = delete;

  // This container goes away: its pages and their objects move to `parent`.
  virtual void reparent(Malloc_container *parent);
  [[nodiscard]] virtual void *get_page();
  virtual void free_page(void *page);
  virtual ~Malloc_container();

  // An object of at least max(size, align) bytes; null beyond 1024 bytes
  // or when no page is to be had.
  [[nodiscard]] void *alloc(size_t size, size_t align = 8);
  // The same, throwing the out-of-memory exception instead of answering null.
  [[nodiscard]] void *alloc_or_throw(size_t size, size_t align = 8);
  void free(void *block);

  [[nodiscard]] static Malloc_container *from_ptr(void const *block)
  { return Malloc_page::of(block)->owner; }

  // Every page of this container becomes `to`'s.
  void move_pages_to(Malloc_container *to);

protected:
  Page_alloc &_page_source;

private:
  Malloc_page *_pages = nullptr;
};

// A container whose pages are charged to its quota.
class Q_alloc : public Malloc_container
{
public:
  explicit Q_alloc(size_t limit, Page_alloc &pages = Page_alloc::get())
  : Malloc_container(pages), _quota(limit) {}

  void reparent(Malloc_container *parent) override;
  [[nodiscard]] void *get_page() override;
  void free_page(void *page) override;

  [[nodiscard]] Quota &quota() { return _quota; }
  [[nodiscard]] Quota const &quota() const { return _quota; }

private:
  Quota _quota;
};

// The root container, behind the global operator new: no limit.
class Kado_alloc : public Q_alloc
{
public:
  explicit Kado_alloc(Page_alloc &pages = Page_alloc::get()) : Q_alloc(0, pages) {}

  // The program's root container, made on first use.
  [[nodiscard]] static Kado_alloc &get();
};

// Objects that live in the container of the allocator that made them; a
// plain delete finds that container again.
struct Q_object
{
  static void *operator new(size_t size, Malloc_container *c) { return c->alloc_or_throw(size); }
  // Only reached when a constructor throws.
  static void operator delete(void *p, Malloc_container *c) { c->free(p); }
  static void operator delete(void *p) { Malloc_container::from_ptr(p)->free(p); }
};

}
