#pragma once
// Who owns a kernel page of a capability area, and which slots it holds:
// the debugger finds the task and slot number of a capability from the
// slot's kernel address alone.

#include "spin_lock.h"
#include "types.h"

class Kmem_slab;
class Obj_space;

class Page_info_table
{
public:
  struct Page_info
  {
    Page_info *next;
    Mword pfn;          // kernel address of the page >> 12
    Mword first_slot;   // a multiple of 256
    Obj_space *owner;
  };

  static constexpr unsigned Buckets = 1024;

  [[nodiscard]] static Page_info_table *table();
  // Records come from the shared 28-byte cache.
  [[nodiscard]] static Kmem_slab *slab();

  void insert(Page_info *r);
  [[nodiscard]] Page_info *lookup(Mword pfn);
  // The record unlinked from its bucket, or null.
  [[nodiscard]] Page_info *remove(Mword pfn);

private:
  struct Bucket
  {
    Page_info *head = nullptr;
    Spin_lock<Unsigned8> lock;
  };

  [[nodiscard]] Bucket &bucket(Mword pfn) { return _b[pfn % Buckets]; }

  Bucket _b[Buckets];
};
