#pragma once
// The environment record of a program that the root task starts: its
// first capabilities and resources, selectors in the program's own space.

#include <stddef.h>
#include <stdint.h>

struct Program_env
{
  uint32_t parent;
  uint32_t rm;
  uint32_t mem_alloc;
  uint32_t log;
  uint32_t main_thread;
  uint32_t factory;
  uint32_t scheduler;
  uint32_t first_free_cap;   // a slot index
  uint32_t utcb_area;        // memory flexpage
  uint32_t first_free_utcb;
  uint32_t named_caps;       // address of the named-capability table
};
static_assert(sizeof(Program_env) == 44);
static_assert(offsetof(Program_env, log) == 12);
static_assert(offsetof(Program_env, factory) == 20);
static_assert(offsetof(Program_env, scheduler) == 24);
static_assert(offsetof(Program_env, named_caps) == 40);
