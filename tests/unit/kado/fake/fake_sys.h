#pragma once
// What the memory objects asked of the kernel and the root pager, for the
// tests to read and steer.

#include <stdint.h>

#include <string>
#include <vector>

#include "mem_kcall.h"

struct Fake_sys
{
  struct Cache_call { Kado::Kcall::Cache_op op; uintptr_t start, end; };
  // A flexpage revoked, and whether its page was still out of the page
  // allocator then (a page is revoked before it goes back).
  struct Unmap { uint32_t fp; bool page_in_use; };

  std::vector<Cache_call> cache_ops;
  std::vector<unsigned> unmap_calls;  // flexpages per call
  std::vector<Unmap> unmaps;

  // RAM asked of the root pager, and ranges it refuses.
  struct Ram { uint32_t phys, local, size; };
  struct Range { uint32_t start, end; };
  std::vector<Ram> ram_requests;
  std::vector<Range> ram_refused;

  void reset();
};

extern Fake_sys fake_sys;

// Everything written to the standard output stream.
extern std::string cout_text;
