#pragma once
// What the objects asked of the kernel, for the tests to read and steer.

#include <stdint.h>

#include <set>
#include <vector>

#include "sys.h"

struct Fake_sys
{
  struct Cache_call { Kado::Sys::Cache_op op; uintptr_t start, end; };
  struct Unmap { uint32_t fp; bool own; };

  std::vector<Cache_call> cache_ops;
  std::vector<unsigned> unmap_calls;  // flexpages per call
  std::vector<Unmap> unmaps;
  std::set<uint32_t> dead_caps;       // selectors whose slot tests empty
  std::set<uint32_t> copies;          // capability copies alive
  uint32_t next_slot = 0x200000;
  bool no_slots = false;

  void reset();
};

extern Fake_sys fake_sys;

#include <string>
// Everything written to the standard output stream.
extern std::string cout_text;
