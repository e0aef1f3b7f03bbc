#pragma once
// What the objects asked of the kernel, for the tests to read and steer.

#include <stdint.h>

#include <set>
#include <string>
#include <vector>

#include "mem_kcall.h"

struct Fake_sys
{
  struct Cache_call { Kado::Kcall::Cache_op op; uintptr_t start, end; };
  struct Unmap { uint32_t fp; bool own; };

  std::vector<Cache_call> cache_ops;
  std::vector<unsigned> unmap_calls;  // flexpages per call
  std::vector<Unmap> unmaps;
  std::set<uint32_t> dead_caps;       // selectors whose slot tests empty
  std::set<uint32_t> caps;            // own slots filled by copies
  bool copy_fails = false;

  void reset();
};

extern Fake_sys fake_sys;

// Everything written to the standard output stream.
extern std::string cout_text;
